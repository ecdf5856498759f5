/*
 * Reads the cell into a fresh snapshot, compares it with the last one and signals only the parts
 * that differ.
 */
#include "ui/bridge/async_cell_view.h"

namespace pelq {

void AsyncCellView::update()
{
    Snapshot next;
    m_read(next);
    const bool statusChanges = next.status != m_now.status || next.errorText != m_now.errorText;
    const bool valueChanges = next.value != m_now.value;
    // Stored before either signal, so a slot that reads any property sees the new state whole.
    m_now = std::move(next);
    if (statusChanges)
        emit statusChanged();
    if (valueChanges)
        emit valueChanged();
}

}  // namespace pelq
