/*
 * Handles the stride text, the output names, the overwrite flags and the console of the model.
 * Each change is announced through willChange() first, so observers hear of it while the old value
 * still stands. The flags reflect the disk at the time of the check: quorvelURL derives both names
 * and checkOverwrites looks for them.
 */
#include "model/ProcessingViewModel.h"

#include "model/FileAccess.h"
#include "model/StrideText.h"

#include <QFileInfo>

namespace Quorvel {

// A null fileAccess is replaced by the default one, so m_fileAccess starts out non-null.
ProcessingViewModel::ProcessingViewModel(std::shared_ptr<FileAccess> fileAccess)
    : m_fileAccess(fileAccess ? std::move(fileAccess) : std::make_shared<FileAccess>()),
      m_strideText(StrideText::defaultText)
{
}

ProcessingViewModel::~ProcessingViewModel() = default;

// Stride

void ProcessingViewModel::setStrideText(const QString &text)
{
    willChange();
    m_strideText = text;
}

std::optional<qint64> ProcessingViewModel::strideValue() const
{
    return StrideText::value(m_strideText);
}

void ProcessingViewModel::validateStride()
{
    const QString repaired = StrideText::repaired(m_strideText);
    willChange();
    m_strideText = repaired;
}

// Output naming and overwrite flags

FileLocation ProcessingViewModel::quorvelURL(const FileLocation &input, const QString &suffix)
{
    const FileLocation directory = input.deletingLastPathComponent();
    const QString extension = input.pathExtension();
    const QString baseName = input.deletingPathExtension().lastPathComponent();
    // "/d/M42.tif" with "-quorvel" gives "/d/M42-quorvel.tif"; the dot is added even without an
    // extension, so "orion" gives "orion-quorvel.".
    return directory.appendingPathComponent(baseName + suffix + QLatin1Char('.') + extension);
}

namespace {
// True when any entry exists at the path, following a symbolic link to its target.
bool entryExists(const FileLocation &location)
{
    return QFileInfo::exists(location.path());
}
} // namespace

// Adds flags but removes none, which is why refreshOverwrites empties both sets before calling it.
void ProcessingViewModel::checkOverwrites(const FileLocation &input)
{
    const FileLocation output = quorvelURL(input, outputSuffix);
    const FileLocation mask = quorvelURL(input, maskSuffix);
    if (entryExists(output)) {
        willChange();
        m_outputOverwrites.insert(input);
    }
    if (entryExists(mask)) {
        willChange();
        m_maskOverwrites.insert(input);
    }
}

void ProcessingViewModel::refreshOverwrites()
{
    willChange();
    m_outputOverwrites.clear();
    willChange();
    m_maskOverwrites.clear();
    for (const FileLocation &input : std::as_const(m_selectedFileURLs))
        checkOverwrites(input);
}

// Console

void ProcessingViewModel::appendOutput(QStringView chunk)
{
    // Emitted even when the chunk leaves the text as it was; the console's revision() tells the
    // two apart.
    willChange();
    m_console.append(chunk);
}

void ProcessingViewModel::clearOutput()
{
    willChange();
    m_console.clear();
}

} // namespace Quorvel
