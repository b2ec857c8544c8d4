#pragma once

#include "model/FileLocation.h"

#include <QString>
#include <QTemporaryDir>

namespace Quorvel::Testing {

// A resource directory holding a tool as Quorvel2/quorvel2, with a weights file, and a work
// folder for input files. While it exists the runner looks only there.
class FixtureTool
{
public:
    // The fixture tool, which plays the scenario written in its input file.
    FixtureTool();
    // A copy of the tool and weights file found in toolDirectory (the bundled engine, say),
    // which a test may then break.
    explicit FixtureTool(const QString &toolDirectory);
    ~FixtureTool();
    FixtureTool(const FixtureTool &) = delete;
    FixtureTool &operator=(const FixtureTool &) = delete;

    QString resourceDirectory() const;
    QString toolDirectory() const;
    QString workDirectory() const;
    QString weightsPath() const;

    // Writes an input file whose content is the fixture's scenario.
    FileLocation input(const QString &name, const QString &scenario) const;

    // Points the runner at no resource directory at all.
    static void useNoResources();

private:
    void useThisDirectory();

    QTemporaryDir m_resources;
    QTemporaryDir m_work;
};

// Reads a whole file as UTF-8, or an empty string.
QString readText(const QString &path);

// Waits, running the event loop, until the fixture's `pidto` file holds a process id; 0 if it
// never does within 20 s.
int waitForPid(const QString &path);

} // namespace Quorvel::Testing
