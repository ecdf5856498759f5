#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/utils/app_error.h"
#include "core/utils/async_primitives.h"

namespace pelq {

// The change signal shared by every cell; templates cannot declare signals.
class CellNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};

// A plain value with an initial value; every write tells all observers.
template <typename T>
class ValueCell : public CellNotifier {
public:
    explicit ValueCell(T initial = T{}) : m_value(std::move(initial)) {}

    const T &get() const { return m_value; }
    void set(T value)
    {
        m_value = std::move(value);
        emit changed();
    }
    // Runs handler with the new value on every change while context lives.
    QMetaObject::Connection listen(const QObject *context, std::function<void(const T &)> handler)
    {
        return connect(this, &CellNotifier::changed, context,
                       [this, handler = std::move(handler)] { handler(m_value); });
    }

private:
    T m_value;
};

// A value produced asynchronously by its state holder: loading, error or data. The last
// value is kept through a reload or an error, as screens keep showing it.
template <typename T>
class AsyncCell : public CellNotifier {
public:
    enum class Status { loading, error, data };

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::loading; }
    // The current value, or the last one seen before a reload or an error.
    const std::optional<T> &value() const { return m_value; }
    std::exception_ptr error() const { return m_error; }
    QString errorText() const { return m_error ? displayTextOf(m_error) : QString(); }

    void setLoading()
    {
        m_status = Status::loading;
        m_error = nullptr;
        emit changed();
    }
    void setData(T value)
    {
        m_status = Status::data;
        m_value = std::move(value);
        m_error = nullptr;
        emit changed();
    }
    // A new value that leaves the status as it is: a reload in progress stays loading and a
    // failure stays shown, each with this as the last value.
    void replaceValue(T value)
    {
        m_value = std::move(value);
        emit changed();
    }
    void setError(std::exception_ptr error)
    {
        m_status = Status::error;
        m_error = std::move(error);
        emit changed();
    }

    // The current value once it is known: waits while loading, rethrows a stored error.
    QCoro::Task<T> future()
    {
        const QPointer<CellNotifier> self(this);
        while (m_status == Status::loading) {
            co_await waitForSignal<CellNotifier>(this, &CellNotifier::changed);
            if (!self)
                throw StateError(QStringLiteral("the value went away while loading"));
        }
        if (m_status == Status::error)
            std::rethrow_exception(m_error);
        // co_return of an lvalue moves from it in QCoro 0.8: hand out a copy, keep the value.
        T value = *m_value;
        co_return value;
    }

private:
    Status m_status = Status::loading;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

// One service object, created by its factory on first read and never replaced.
template <typename T>
class ServiceCell {
public:
    using Factory = std::function<std::unique_ptr<T>()>;
    using Disposal = std::function<void(T &)>;

    explicit ServiceCell(Factory factory, Disposal disposal = {})
        : m_factory(std::move(factory)),
          m_disposal(std::move(disposal))
    {
    }
    ~ServiceCell() { dispose(); }
    ServiceCell(const ServiceCell &) = delete;
    ServiceCell &operator=(const ServiceCell &) = delete;

    T &get()
    {
        if (!m_instance)
            m_instance = m_factory();
        return *m_instance;
    }
    bool isCreated() const { return m_instance != nullptr; }

    // Runs the disposal step once, if the service was ever created, then drops it.
    void dispose()
    {
        if (!m_instance)
            return;
        if (m_disposal)
            m_disposal(*m_instance);
        m_instance.reset();
    }

private:
    Factory m_factory;
    Disposal m_disposal;
    std::unique_ptr<T> m_instance;
};

}  // namespace pelq
