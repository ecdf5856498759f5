#pragma once

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>

// Waiting points for coroutines on the one event loop. Every wake-up is queued on the loop,
// never run inside the caller of set() or of a guard's release, so a waker is never
// re-entered by the coroutine it wakes.
namespace pelq {

// A one-shot flag that one coroutine can wait for, with a time limit.
class AsyncEvent {
    struct State {
        bool set = false;
        std::coroutine_handle<> waiter;
        std::unique_ptr<QTimer> timer;

        void resume()
        {
            if (!waiter)
                return;
            if (timer)
                timer->stop();
            std::exchange(waiter, {}).resume();
        }
    };

public:
    void set() { setter()(); }

    // A callable that sets this event and may safely outlive it.
    std::function<void()> setter() const
    {
        return [state = std::weak_ptr<State>(m_state)] {
            if (auto s = state.lock()) {
                s->set = true;
                if (s->waiter)
                    QTimer::singleShot(0, [s] { s->resume(); });
            }
        };
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        std::chrono::milliseconds limit;

        bool await_ready() const noexcept { return state->set; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            state->waiter = handle;
            if (limit.count() >= 0) {
                state->timer = std::make_unique<QTimer>();
                state->timer->setSingleShot(true);
                QObject::connect(state->timer.get(), &QTimer::timeout, [s = state.get()] { s->resume(); });
                state->timer->start(limit);
            }
        }
        // True when the event was set, false when the limit ran out first.
        bool await_resume() const noexcept { return state->set; }
    };

    // co_await event.wait(limit): true once set, false after limit; a negative limit waits forever.
    Awaiter wait(std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) const { return {m_state, limit}; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A lock for coroutines: holders take turns in the order they asked.
class AsyncMutex {
    struct State {
        bool locked = false;
        std::deque<std::coroutine_handle<>> waiters;

        void release()
        {
            if (waiters.empty()) {
                locked = false;
                return;
            }
            // The lock passes straight to the next waiter, so nobody can slip in between.
            const std::coroutine_handle<> next = waiters.front();
            waiters.pop_front();
            QTimer::singleShot(0, [next] { next.resume(); });
        }
    };

public:
    class Guard {
    public:
        explicit Guard(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Guard(Guard &&other) noexcept : m_state(std::move(other.m_state)) {}
        Guard &operator=(Guard &&) = delete;
        Guard(const Guard &) = delete;
        ~Guard()
        {
            if (m_state)
                m_state->release();
        }

    private:
        std::shared_ptr<State> m_state;
    };

    struct Awaiter {
        std::shared_ptr<State> state;

        bool await_ready() const noexcept
        {
            if (state->locked)
                return false;
            state->locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        Guard await_resume() { return Guard(state); }
    };

    // auto guard = co_await mutex.lock(); the lock is held until guard goes out of scope.
    Awaiter lock() { return {m_state}; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Waits for the next emission of a signal without arguments, or for the sender's end (check
// the sender afterwards). Unlike QCoro's signal wait it stays sound when the signal fires
// again before the waiter has resumed.
template <typename Sender>
QCoro::Task<> waitForSignal(Sender *sender, void (Sender::*signal)())
{
    AsyncEvent fired;
    const QMetaObject::Connection emitted = QObject::connect(sender, signal, fired.setter());
    const QMetaObject::Connection gone = QObject::connect(sender, &QObject::destroyed, fired.setter());
    co_await fired.wait();
    QObject::disconnect(emitted);
    QObject::disconnect(gone);
}

}  // namespace pelq
