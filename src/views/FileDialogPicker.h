#pragma once

#include "views/FilePicker.h"

#include <QCoreApplication>

namespace Quorvel {

// The file-open dialog the desktop offers (Qt's own where there is none), for image files,
// several at a time.
class FileDialogPicker final : public FilePicker
{
    Q_DECLARE_TR_FUNCTIONS(FileDialogPicker)

public:
    void open(QWidget *window, Completion done) override;
};

} // namespace Quorvel
