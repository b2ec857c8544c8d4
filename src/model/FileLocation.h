#pragma once

#include <QHashFunctions>
#include <QString>

#include <functional>

namespace Quorvel {

// The absolute location of a file: an input, an output or a mask.
//
// Two locations are equal only when their text is identical: no normalisation of case,
// symbolic links, "." or ".." segments is ever applied, so a location is a safe key for
// the queue, the results and the overwrite flags.
//
// Splitting a name into base name and extension: the extension is the text after the
// last dot of the last component, unless that dot is the name's first character.
//   "M42.tif"       -> base "M42",      extension "tif"
//   "a.b.PNG"       -> base "a.b",      extension "PNG"
//   "orion"         -> base "orion",    extension ""   (no dot)
//   "orion."        -> base "orion",    extension ""   (a trailing dot is removed with its empty extension)
//   ".hidden"       -> base ".hidden",  extension ""   (a leading dot marks a hidden file, not an extension)
//   ".hidden.fits"  -> base ".hidden",  extension "fits"
//   "..."           -> base "..",       extension ""
class FileLocation
{
public:
    FileLocation() = default;
    explicit FileLocation(QString absolutePath) : m_path(std::move(absolutePath)) {}

    // The plain absolute file-system path.
    const QString &path() const { return m_path; }
    bool isEmpty() const { return m_path.isEmpty(); }

    // The location of the directory that holds this file.
    FileLocation deletingLastPathComponent() const;
    // The file name (the last component), as plain text.
    QString lastPathComponent() const;
    // The text after the separating dot of the name, without the dot; empty when there is none.
    QString pathExtension() const;
    // This location with the extension and its separating dot removed from the name.
    FileLocation deletingPathExtension() const;
    // The location of the entry called name inside this directory.
    FileLocation appendingPathComponent(const QString &name) const;

    friend bool operator==(const FileLocation &, const FileLocation &) = default;

private:
    // Index of the dot that separates base name and extension in the path, or -1.
    qsizetype extensionDotIndex() const;

    QString m_path;
};

inline size_t qHash(const FileLocation &location, size_t seed = 0) noexcept
{
    return qHash(location.path(), seed);
}

} // namespace Quorvel

template<>
struct std::hash<Quorvel::FileLocation>
{
    size_t operator()(const Quorvel::FileLocation &location) const noexcept { return qHash(location); }
};
