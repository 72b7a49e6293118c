/*
 * Turns protocol readings into short display strings. Optional pieces go into a list first and are
 * joined at the end, so an absent one leaves no stray separator. cloudName builds on the lookup in
 * providerName; nothing keeps state between calls.
 */
#include "views/server/HostText.h"

#include "fleet/Format.h"
#include "insights/TextHelpers.h"

#include <QStringList>

namespace ph::views {

using insights::qs;

QString providerName(const std::string &provider)
{
    struct Row {
        std::string_view code;
        const char *name;
    };
    static constexpr Row kNames[] = {
        {"aws", "AWS"},
        {"gcp", "Google Cloud"},
        {"azure", "Azure"},
        {"digitalocean", "DigitalOcean"},
        {"hetzner", "Hetzner Cloud"},
        {"oracle", "Oracle Cloud"},
        {"vultr", "Vultr"},
        {"linode", "Akamai (Linode)"},
    };
    for (const Row &r : kNames)
        if (r.code == provider)
            return QLatin1String(r.name);
    // An unlisted code is shown unchanged; cloudName leaves the provider out when this comes back
    // empty.
    return qs(provider);
}

QString cloudName(const protocol::CloudInfo &cloud)
{
    QStringList parts;
    const QString provider = providerName(cloud.provider);
    if (!provider.isEmpty())
        parts << provider;
    if (cloud.instanceType && !cloud.instanceType->empty())
        parts << qs(*cloud.instanceType);
    return parts.join(QLatin1Char(' '));
}

QString gpuText(const protocol::GpuReading &gpu)
{
    QStringList parts;
    if (!gpu.name.empty())
        parts << qs(gpu.name);
    if (gpu.utilPct)
        parts << insights::whole(*gpu.utilPct) + QStringLiteral("% busy");
    // The total decides whether memory is shown: a missing used value counts as 0, but a used
    // value without a total is dropped.
    if (gpu.memTotalBytes)
        parts << fleet::formatBytes(double(gpu.memUsedBytes.value_or(0))) + QStringLiteral(" of ") +
                     fleet::formatBytes(double(*gpu.memTotalBytes));
    if (gpu.tempC)
        parts << insights::whole(*gpu.tempC) + QStringLiteral(" \u00b0C");
    if (gpu.powerW)
        parts << insights::whole(*gpu.powerW) + QStringLiteral(" W");
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString fanText(const std::vector<protocol::FanReading> &fans, int n)
{
    QStringList parts;
    // With 6 fans and n = 4 this stops after four; n of 0 or less gives an empty string.
    for (size_t i = 0; i < fans.size() && int(i) < n; ++i)
        parts << qs(fans[i].name) + QLatin1Char(' ') + insights::grouped(fans[i].rpm) + QStringLiteral(" rpm");
    return parts.join(QStringLiteral(" \u00b7 "));
}

} // namespace ph::views
