#pragma once

#include "model/FileLocation.h"

#include <QString>
#include <QTemporaryDir>

namespace Quorvel::Testing {

// A resource directory holding the fixture tool as Quorvel2/quorvel2, with a weights file, and
// a work folder for scenario input files. While it exists the runner looks only there.
class FixtureTool
{
public:
    FixtureTool();
    ~FixtureTool();
    FixtureTool(const FixtureTool &) = delete;
    FixtureTool &operator=(const FixtureTool &) = delete;

    QString resourceDirectory() const;
    QString toolDirectory() const;
    QString workDirectory() const;

    // Writes an input file whose content is the fixture's scenario.
    FileLocation input(const QString &name, const QString &scenario) const;

    // Points the runner at no resource directory at all.
    static void useNoResources();

private:
    QTemporaryDir m_resources;
    QTemporaryDir m_work;
};

// Reads a whole file as UTF-8, or an empty string.
QString readText(const QString &path);

} // namespace Quorvel::Testing
