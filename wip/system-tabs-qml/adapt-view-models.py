# Turns the five tab view models into TabViewModel subclasses (run after the frame is merged).
import re
base='/work/wt/w15/console/views/server/'
vms={'ServicesViewModel':'services','StorageViewModel':'storage','SystemViewModel':'system','NetworkViewModel':'network','SecurityViewModel':'security'}
for vm in vms:
    h=open(base+vm+'.h').read()
    h=h.replace('#include <QObject>\n','#include "views/server/TabViewModel.h"\n\n#include <QObject>\n',1)
    h=h.replace('class %s : public QObject {'%vm,'class %s final : public TabViewModel {'%vm)
    h=h.replace('QML_UNCREATABLE("The server view makes its tabs")','QML_UNCREATABLE("Made by the server view")')
    h=re.sub(r'explicit %s\(QObject \*parent = nullptr\);'%vm, 'explicit %s(ServerViewModel *frame = nullptr);\n    // From the frame: its fleet and local time, then the server and the time.\n    void update(const ServerInputs &in) override;'%vm, h)
    open(base+vm+'.h','w').write(h)
    c=open(base+vm+'.cpp').read()
    c=re.sub(r'%s::%s\(QObject \*parent\)\s*:\s*QObject\(parent\)'%(vm,vm), '%s::%s(ServerViewModel *frame)\n    : TabViewModel(frame)'%(vm,vm), c)
    if vm=='NetworkViewModel':
        upd='''
void NetworkViewModel::update(const ServerInputs &in)
{
    if (frame()) {
        m_local = frame()->localTime();
        update(in.live, frame()->fleet() ? frame()->fleet()->all() : fleet::FleetList(), in.now);
    } else {
        update(in.live, fleet::FleetList(), in.now);
    }
}
'''
    elif vm=='SecurityViewModel':
        upd='''
void SecurityViewModel::update(const ServerInputs &in)
{
    if (frame())
        m_local = frame()->localTime();
    update(in.live, in.now);
}
'''
    elif vm=='StorageViewModel':
        upd='''
void StorageViewModel::update(const ServerInputs &in)
{
    if (frame())
        m_fleet = frame()->fleet();
    update(in.live, in.now);
}
'''
    else:
        upd='''
void %s::update(const ServerInputs &in)
{
    if (frame()) {
        m_fleet = frame()->fleet();
        m_local = frame()->localTime();
    }
    update(in.live, in.now);
}
'''%vm
    c=c.replace('#include "views/server/TabText.h"\n','#include "views/server/ServerViewModel.h"\n#include "views/server/TabText.h"\n',1)
    c=c.rstrip()
    assert c.endswith('} // namespace ph::views')
    c=c[:-len('} // namespace ph::views')]+upd.lstrip('\n')+'\n} // namespace ph::views\n'
    open(base+vm+'.cpp','w').write(c)
print("ok")
