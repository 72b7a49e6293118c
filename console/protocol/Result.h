#pragma once
// Errors are values: a Result carries either a value or the user-facing message of a failure.
// Nothing throws across module boundaries.

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace ph {

struct Failure {
    QString message;
};

inline Failure fail(QString message) { return Failure{std::move(message)}; }

template <class T> class Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : m_v(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return std::get<0>(m_v); }
    T &value() & { return std::get<0>(m_v); }
    T &&value() && { return std::get<0>(std::move(m_v)); }
    const T *operator->() const { return &value(); }
    const T &operator*() const { return value(); }
    // The user-facing text; empty when ok.
    QString error() const { return ok() ? QString() : std::get<1>(m_v).message; }

private:
    std::variant<T, Failure> m_v;
};

// For operations with nothing to return but success.
struct Ok {};
using Status = Result<Ok>;

} // namespace ph
