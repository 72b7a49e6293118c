/*
 * Supplies the default behaviour of a data source and the builders for encoded replies. A request
 * that reaches the default handler gets an error naming its type and carrying its id. Check-ins go
 * into one book, which checkin() fills and checkinsText() turns into a message. Two visitors read
 * the id and type of a request without a case for each alternative.
 */
#include "DataSource.h"

#include "protocol/WorkloadMessages.h"

namespace ph::agent {

void DataSource::handle(const ConsoleRequest &request, const RequestContext &ctx)
{
    ctx.reply(unsupported(requestTypeOf(request), requestIdOf(request)));
}

std::string DataSource::unsupported(std::string_view type, const std::optional<std::string> &id)
{
    return errorText("bad_request", "This agent does not support " + std::string(type) + ".", id);
}

Status DataSource::checkin(const CheckinReport &report, int64_t now) { return m_checkinBook.record(report, now); }

std::string DataSource::checkinsText(int64_t now)
{
    protocol::CheckinsMessage m;
    m.ts = now;
    // The same time stamps the message and judges the jobs, so their states match ts.
    m.checkins = m_checkinBook.list(now);
    return protocol::encodeMessage(m);
}

Status DataSource::setServiceAccess(bool on, int64_t now)
{
    (void)on;
    (void)now;
    return fail(QStringLiteral("this agent reads its host's own services, where the polkit rule decides"));
}

std::optional<std::string> requestIdOf(const ConsoleRequest &request)
{
    return std::visit(
        [](const auto &r) -> std::optional<std::string> {
            using T = std::decay_t<decltype(r)>;
            // Decided at compile time for each alternative. One without an id, such as monostate,
            // or with an id that does not convert to a string, gives nullopt.
            if constexpr (requires(const T &t) { { t.id } -> std::convertible_to<std::string>; })
                return r.id;
            else
                return std::nullopt;
        },
        request);
}

std::string_view requestTypeOf(const ConsoleRequest &request)
{
    return std::visit(
        [](const auto &r) -> std::string_view {
            using T = std::decay_t<decltype(r)>;
            // monostate has no kType, so it needs this branch to compile; its type reads as empty.
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else
                return T::kType;
        },
        request);
}

std::string errorText(std::string_view code, std::string_view message, const std::optional<std::string> &id)
{
    protocol::ErrorMessage m;
    m.id = id;
    m.code = std::string(code);
    m.message = std::string(message);
    return protocol::encodeMessage(m);
}

std::string doneText(std::string_view id)
{
    protocol::DoneMessage m;
    m.id = std::string(id);
    return protocol::encodeMessage(m);
}

} // namespace ph::agent
