// One output on its way to its name.
//
// On Linux it is written into an unnamed file in its destination folder
// (O_TMPFILE): nothing named exists until the file is complete, so a run
// killed by any means, SIGKILL and the out-of-memory killer included, leaves
// nothing behind.  Where the folder's file system cannot hold unnamed files
// it is written under a temporary name beside its own (temp_names.h), which a
// cancel removes and a later run clears away if a kill left it.
#pragma once

#include <memory>
#include <string>

namespace quorvel2 {

class OutputFile {
public:
    // Checks the destination and opens the file the output is written into:
    // a folder at the output's name, a missing or unwritable folder are found
    // here, before any long work.  `role` names the output in messages ("the
    // mask").  On failure the error says which file and why.
    static std::unique_ptr<OutputFile> open(const std::string &finalPath, const std::string &role, std::string &error);

    ~OutputFile(); // a temporary name not yet given up is removed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &finalPath() const { return m_final; }
    const std::string &role() const { return m_role; }
    // The path a format writer opens to write the output's content.
    const std::string &writerPath() const { return m_writerPath; }
    bool isUnnamed() const { return m_temp.empty(); }
    // The temporary name it is written under, when it has one.
    const std::string &temporaryPath() const { return m_temp; }

    // A writer's message, about the output rather than the path it wrote to.
    std::string aboutOutput(std::string message) const;
    // "cannot write the mask M: REASON".
    std::string cannotWrite(const std::string &reason) const;

    // Puts the content on disk (fsync), so that once the output has its name
    // it survives a power cut.  A named temporary must still be the file this
    // run made.  Returns an error, or an empty string.
    std::string sync() const;

    // Gives the unnamed file the name `path` (which must not exist yet);
    // false with errno set when that fails.
    bool linkAs(const std::string &path) const;
    // The temporary name has become the output's own: nothing to remove.
    void temporaryNameTaken();

private:
    OutputFile(std::string finalPath, std::string role) : m_final(std::move(finalPath)), m_role(std::move(role)) {}
    std::string openUnnamed(bool &unsupported);
    std::string openNamed();
    std::string procPath() const;

    std::string m_final, m_role;
    int m_fd = -1;
    std::string m_temp;      // named temporary, empty when unnamed
    int m_cleanupSlot = -1;  // the temporary's entry for a cancel
    std::string m_writerPath;
};

} // namespace quorvel2
