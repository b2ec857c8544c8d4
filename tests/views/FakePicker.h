#pragma once

#include "views/FilePicker.h"

#include <memory>

namespace Quorvel::Testing {

// Stands in for the file-open dialog: records each request and lets the test answer it.
class FakePicker final : public FilePicker
{
public:
    // Shared between the picker (owned by the window) and the test.
    struct Requests
    {
        int count = 0;
        QWidget *lastWindow = nullptr;
        Completion pending;

        bool isOpen() const { return bool(pending); }
        // Closes the open dialog with outcome; false when none is open.
        bool answer(const FilePickerOutcome &outcome);
    };

    explicit FakePicker(std::shared_ptr<Requests> requests);
    void open(QWidget *window, Completion done) override;

private:
    std::shared_ptr<Requests> m_requests;
};

} // namespace Quorvel::Testing
