/*
 * Keeps the completion of the latest open() request in shared state until the test answers it.
 */
#include "FakePicker.h"

namespace Quorvel::Testing {

bool FakePicker::Requests::answer(const FilePickerOutcome &outcome)
{
    if (!pending)
        return false;
    // Emptied before the call, so a completion that opens the picker again leaves its new request
    // in place.
    Completion done = std::exchange(pending, {});
    done(outcome);
    return true;
}

FakePicker::FakePicker(std::shared_ptr<Requests> requests) : m_requests(std::move(requests)) {}

void FakePicker::open(QWidget *window, Completion done)
{
    ++m_requests->count;
    m_requests->lastWindow = window;
    m_requests->pending = std::move(done);
}

} // namespace Quorvel::Testing
