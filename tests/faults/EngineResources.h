#pragma once

#include <QString>
#include <QTemporaryDir>

namespace Quorvel::Testing {

// A resource directory holding a copy of the bundled engine and its parameter file, which a
// test may break (remove the parameter file, say). While it exists the runner looks only there.
class EngineResources
{
public:
    EngineResources();
    ~EngineResources();
    EngineResources(const EngineResources &) = delete;
    EngineResources &operator=(const EngineResources &) = delete;

    QString toolDirectory() const;
    QString weightsPath() const;

private:
    QTemporaryDir m_resources;
};

} // namespace Quorvel::Testing
