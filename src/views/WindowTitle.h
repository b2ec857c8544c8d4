#pragma once

#include <QCoreApplication>
#include <QString>

namespace Quorvel {

class ProcessingViewModel;

// A window's title names its queue ("Quorvel - 3 files"), and while a batch runs how far it has
// come ("Quorvel - 2/5 - 40%"), so both show in the task bar and the window switcher.
class WindowTitle
{
    Q_DECLARE_TR_FUNCTIONS(WindowTitle)

public:
    static QString of(const ProcessingViewModel &model);
    // "2/5 - 40%": the running file's place and the whole batch's share done, in whole percent.
    static QString progress(const ProcessingViewModel &model);
    // The batch's share done in whole percent, never rounded up to 100 before it is.
    static int percent(double fraction);
};

} // namespace Quorvel
