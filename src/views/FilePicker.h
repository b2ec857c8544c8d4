#pragma once

#include "model/ProcessingViewModel.h"

#include <functional>

class QWidget;

namespace Quorvel {

// Shows a file-open dialog for a window. The window takes one at construction, so tests can
// stand in for the real dialog, see that it was asked for and answer it.
class FilePicker
{
public:
    using Completion = std::function<void(const FilePickerOutcome &outcome)>;

    virtual ~FilePicker();

    // Shows the dialog over window and returns at once, without waiting for the user. Calls
    // done exactly once when the dialog closes: the chosen files, an empty list when the user
    // cancelled, or a failure. Not called when window is destroyed first.
    virtual void open(QWidget *window, Completion done) = 0;
};

} // namespace Quorvel
