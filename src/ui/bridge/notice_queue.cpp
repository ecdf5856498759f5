/*
 * An empty current message means the queue is idle: post() then shows a message at once, and
 * otherwise holds it until next().
 */
#include "ui/bridge/notice_queue.h"

namespace pelq {

void NoticeQueue::post(const QString &message)
{
    if (message.isEmpty())
        return;
    if (m_current.isEmpty()) {
        m_current = message;
        emit currentChanged();
        return;
    }
    // With eight waiting, a ninth pushes out the oldest of them; the message on screen stays.
    if (m_waiting.size() == kMaxWaiting)
        m_waiting.removeFirst();
    m_waiting.append(message);
}

void NoticeQueue::next()
{
    m_current = m_waiting.isEmpty() ? QString() : m_waiting.takeFirst();
    emit currentChanged();
}

}  // namespace pelq
