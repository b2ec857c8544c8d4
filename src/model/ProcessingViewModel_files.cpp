/*
 * Keeps the queue of files to process and what is remembered about each of them. A queued file
 * holds one access grant: addFiles begins it, and removeFile or clearAll ends it. Overwrite marks
 * and results are keyed by location and must leave together with their file.
 */
#include "model/FileAccess.h"
#include "model/ProcessingViewModel.h"

namespace Quorvel {

void ProcessingViewModel::showPicker()
{
    willChange();
    m_showFilePicker = true;
}

void ProcessingViewModel::setShowFilePicker(bool shown)
{
    willChange();
    m_showFilePicker = shown;
}

void ProcessingViewModel::addFiles(const FilePickerOutcome &outcome)
{
    // An outcome that carries no list of files leaves the queue as it is.
    const auto *chosen = std::get_if<QList<FileLocation>>(&outcome);
    if (!chosen)
        return;

    bool queuedAny = false;
    for (const FileLocation &location : *chosen) {
        if (!m_fileAccess->beginAccess(location))
            continue;
        if (m_selectedFileURLs.contains(location)) {
            // The grant just begun is a second one for a file already queued, so it is given back.
            m_fileAccess->endAccess(location);
            continue;
        }
        willChange();
        m_selectedFileURLs.append(location);
        checkOverwrites(location);
        queuedAny = true;
    }
    // Picking only duplicates or refused files keeps the old results.
    if (queuedAny)
        clearResults();
}

void ProcessingViewModel::clearResults()
{
    willChange();
    m_statusMessage.clear();
    clearOutput();
    willChange();
    m_fileResults.clear();
}

void ProcessingViewModel::removeFile(const FileLocation &location)
{
    // Only a queued file holds a grant; ending one for anything else would unbalance the count.
    if (m_selectedFileURLs.contains(location))
        m_fileAccess->endAccess(location);
    willChange();
    m_selectedFileURLs.removeAll(location);
    willChange();
    m_outputOverwrites.remove(location);
    willChange();
    m_maskOverwrites.remove(location);
    willChange();
    m_fileResults.remove(location);
}

void ProcessingViewModel::clearAll()
{
    // Must come before the list is emptied, since the list tells which files hold a grant.
    for (const FileLocation &location : std::as_const(m_selectedFileURLs))
        m_fileAccess->endAccess(location);
    willChange();
    m_selectedFileURLs.clear();
    willChange();
    m_fileResults.clear();
    willChange();
    m_outputOverwrites.clear();
    willChange();
    m_maskOverwrites.clear();
    clearOutput();
    willChange();
    m_statusMessage.clear();
}

} // namespace Quorvel
