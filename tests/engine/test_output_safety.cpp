// The engine never loses a user's files.  Every way a run can end badly (a
// refusal at once, a failure at the very end, a kill at any moment, its reader
// gone) is run here with real quorvel2 processes on real files, and what is on
// disk afterwards is compared with what was there before: every entry of the
// folder, with the checksum of its content.
//
// Folders without unnamed files (O_TMPFILE) are given to the engine by a
// preloaded fixture (fs_faults.cpp) that refuses such opens as those file
// systems do, so the engine's own detection and fallback run unchanged.
#include "engine_run.h"

#include <optional>

using namespace quorvel2;
using namespace testkit;
using namespace enginerun;

namespace {

// ---------------------------------------------------------------------------
// Refusals: found before anything is read or written, and nothing changes.

void refusalCases(TempDir &root)
{
    // Declared ahead of the rows because the setUp lambdas capture it, and the input helper, by
    // reference; both must outlive the loop that runs them.
    const Image img = field(FileFormat::Tiff, 64, 48, 3, 1);
    struct Row {
        const char *name;
        // Prepares the folder; returns {input, output, mask} as given on the command line.
        std::function<std::vector<std::string>(const CaseFolder &)> setUp;
        // Code 2 stands for paths that clash with each other and must come with the usage text;
        // code 6 stands for what the file system itself refuses.
        int exitCode;
        const char *says;
        // Left out in most rows, which then run the engine as the test's own user.
        bool asOtherUser = false;
    };
    auto input = [&](const CaseFolder &f) {
        writeImage(img, f / "in.tif", FileFormat::Tiff);
        return f / "in.tif";
    };
    const std::vector<Row> rows = {
        {"folder at the mask's name, earlier output kept",
         [&](const CaseFolder &f) {
             // An earlier output is put here although the mask is what gets refused: its checksum
             // shows that the good half of the pair was not touched either.
             writeFile(f / "in-quorvel.tif", "earlier starless image");
             ::mkdir((f / "in-quorvel-mask.tif").c_str(), 0755);
             return std::vector<std::string>{input(f), f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "is a folder"},
        {"folder at the output's name",
         [&](const CaseFolder &f) {
             ::mkdir((f / "in-quorvel.tif").c_str(), 0755);
             writeFile(f / "in-quorvel-mask.tif", "earlier mask");
             return std::vector<std::string>{input(f), f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "is a folder"},
        {"output folder missing",
         [&](const CaseFolder &f) {
             // The folder "gone" is not created by any step here, so the text expected is the
             // system's own for a path that does not exist.
             return std::vector<std::string>{input(f), f / "gone/in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "No such file or directory"},
        {"output is the input",
         [&](const CaseFolder &f) {
             return std::vector<std::string>{input(f), f / "in.tif", f / "in-quorvel-mask.tif"};
         },
         2, "is the input file"},
        {"mask is the input through a symbolic link",
         [&](const CaseFolder &f) {
             // The link's target is relative, so it resolves inside the case's folder, wherever
             // that lies.
             const std::string in = input(f);
             ::symlink("in.tif", (f / "link.tif").c_str());
             return std::vector<std::string>{in, f / "in-quorvel.tif", f / "link.tif"};
         },
         2, "is the input file"},
        {"output is a hard link of the input",
         [&](const CaseFolder &f) {
             // The input has to be written first, because link() needs an existing file. A hard
             // link has no target to follow and its name differs, so only the identity of the file
             // (device and inode) shows that both paths are one.
             const std::string in = input(f);
             ::link(in.c_str(), (f / "same.tif").c_str());
             return std::vector<std::string>{in, f / "same.tif", f / "in-quorvel-mask.tif"};
         },
         2, "is the input file"},
        {"input spelled dir/../dir/name as the output",
         [&](const CaseFolder &f) {
             const std::string in = input(f);
             // The last component of the folder's path. For a folder ending in /refusal6 the
             // output becomes refusal6/../refusal6/in.tif, which differs as text but leads back to
             // the input.
             const std::string name = f.path.substr(f.path.rfind('/') + 1);
             return std::vector<std::string>{in, f / ("../" + name + "/in.tif"), f / "in-quorvel-mask.tif"};
         },
         2, "is the input file"},
        {"mask is the output spelled dir/./name",
         [&](const CaseFolder &f) {
             // Neither output exists yet, so there is no inode to compare: the engine has to
             // recognise the same place from the folder and the last name.
             return std::vector<std::string>{input(f), f / "out.tif", f / "./out.tif"};
         },
         2, "are the same file"},
        {"mask is the output spelled dir/../dir/name",
         [&](const CaseFolder &f) {
             ::mkdir((f / "sub").c_str(), 0755);
             return std::vector<std::string>{input(f), f / "sub/out.tif", f / "sub/../sub/out.tif"};
         },
         2, "are the same file"},
        {"mask is the output through a linked folder",
         [&](const CaseFolder &f) {
             ::mkdir((f / "real").c_str(), 0755);
             ::symlink("real", (f / "alias").c_str());
             // Again nothing exists at either path; the two are equal only once the linked folder
             // has been resolved.
             return std::vector<std::string>{input(f), f / "real/out.tif", f / "alias/out.tif"};
         },
         2, "are the same file"},
        {"mask is an earlier output through a symbolic link",
         [&](const CaseFolder &f) {
             // Unlike the rows above, the output exists here, and the mask's link points at the
             // file itself and not at its folder.
             writeFile(f / "out.tif", "earlier starless image");
             ::symlink("out.tif", (f / "mask.tif").c_str());
             return std::vector<std::string>{input(f), f / "out.tif", f / "mask.tif"};
         },
         2, "are the same file"},
        {"folder not writable for its user",
         [&](const CaseFolder &f) {
             // Nothing special is prepared: the same three paths are accepted from the test's own
             // user in other cases, so the refusal comes from the user alone.
             return std::vector<std::string>{input(f), f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "Permission denied", true},
        {"earlier mask of another user in a shared sticky folder",
         [&](const CaseFolder &f) {
             ::chmod(f.path.c_str(), 01777);
             // Mode 01777 lets everyone create files, but the sticky bit lets only the owner of a
             // file, the owner of the folder or root replace or remove it. A check that merely
             // asks whether the folder is writable would pass, and the run would fail at its very
             // end.
             writeFile(f / "in-quorvel-mask.tif", "another user's mask");
             return std::vector<std::string>{input(f), f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
         },
         6, "Operation not permitted", true},
    };
    int n = 0;
    for (const Row &r : rows)
        runCase(std::string("refused at once: ") + r.name, [&] {
            // Tested before the folder is made and before n moves on, so a skipped row leaves
            // nothing behind and uses up no number.
            if (r.asOtherUser && !canRunAsOtherUser()) {
                std::printf("     (skipped: needs root to run the engine as another user)\n");
                return;
            }
            const CaseFolder f(root, "refusal" + std::to_string(n++));
            const std::vector<std::string> files = r.setUp(f);
            // Taken after setUp, so that the folders, links and earlier files it made count as the
            // state to be preserved.
            const Listing before = listing(f.path);
            Setting s;
            s.asOtherUser = r.asOtherUser;
            const ProcResult p = runEngine(args(files[0], files[1], files[2]), s, root.path);
            CHECK_MSG(p.exitCode == r.exitCode, "exit " + std::to_string(p.exitCode) + ": " + p.err);
            CHECK_MSG(contains(p.err, r.says), p.err);
            // For the rows with code 6 the first half is already true, so the usage text is
            // demanded only where the command line is at fault.
            CHECK_MSG(r.exitCode != 2 || contains(p.err, "usage: quorvel2"), p.err);
            CHECK_MSG(!contains(p.out, "processing"), p.out); // refused before reading the input
            const Listing after = listing(f.path);
            CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
        });
}

// ---------------------------------------------------------------------------
// The pair is replaced together or not at all: the mask's name is taken by a
// folder while the engine works, after its checks passed.

// A slow disk keeps the engine from reaching its end before the test has
// changed the folder.
constexpr int kSlowWriteMs = 50;

// Lets the engine pass its first checks, then spoils only the mask's side while it works. The
// failure therefore comes when the outputs are to be put in place, and the starless output must
// not change without its mask.
void pairCases(TempDir &root)
{
    const Image img = field(FileFormat::Tiff, 128, 96, 8, 2);
    struct Row {
        const char *name;
        // The first decides whether there is an output to bring back or a name that must be free
        // again; the second makes the engine fall back to temporaries with names.
        bool earlierOutput, noUnnamedFiles;
    };
    const Row rows[] = {
        {"earlier output restored", true, false},
        {"no earlier output: none left", false, false},
        {"earlier output restored, named temporaries", true, true},
        {"no earlier output: none left, named temporaries", false, true},
    };
    int n = 0;
    for (const Row &r : rows)
        runCase(std::string("mask's name taken by a folder during the run: ") + r.name, [&] {
            const CaseFolder f(root, "pair" + std::to_string(n++));
            writeImage(img, f / "in.tif", FileFormat::Tiff);
            if (r.earlierOutput)
                writeImage(field(FileFormat::Tiff, 128, 96, 5, 9), f / "in-quorvel.tif", FileFormat::Tiff);
            // Recorded before the test makes its own folder, which is then added to the expected
            // listing by hand below.
            const Listing before = listing(f.path);
            Setting s;
            s.noUnnamedFiles = r.noUnnamedFiles;
            s.slowWritesMs = kSlowWriteMs;
            Engine e(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s, root.path);
            // Halfway is late enough for the checks at the start to be over, and the slowed writes
            // keep the end away. The mkdir that follows must succeed, which also proves the name
            // was still free: had the mask been written already, it would fail.
            CHECK(e.readUntil([](const std::string &o) { return lastPercent(o) >= 50; }));
            CHECK(::mkdir((f / "in-quorvel-mask.tif").c_str(), 0755) == 0);
            const ProcResult p = e.wait();
            CHECK_MSG(p.exitCode == 6, "exit " + std::to_string(p.exitCode) + ": " + p.err);
            CHECK_MSG(contains(p.err, "the mask") && contains(p.err, "is a folder"), p.err);
            // The state before plus the one folder the test made. A new starless image, a changed
            // earlier one or a forgotten temporary would each make the listings differ.
            Listing expected = before;
            expected["in-quorvel-mask.tif"] = "folder";
            const Listing after = listing(f.path);
            CHECK_MSG(after == expected, "expected:" + describe(expected) + "\nafter:" + describe(after));
        });

    runCase("mask's temporary file removed during the run: nothing replaced", [&] {
        const CaseFolder f(root, "pair-gone");
        writeImage(img, f / "in.tif", FileFormat::Tiff);
        writeFile(f / "in-quorvel.tif", "earlier starless image");
        writeFile(f / "in-quorvel-mask.tif", "earlier mask");
        Setting s;
        // Needed here, since a file without a name could not be removed by one.
        s.noUnnamedFiles = true;
        s.slowWritesMs = kSlowWriteMs;
        Engine e(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s, root.path);
        CHECK(e.readUntil([](const std::string &o) { return lastPercent(o) >= 50; }));
        // The mask's temporary is the later of the two the engine holds open.
        std::vector<std::string> temps;
        const std::string fds = "/proc/" + std::to_string(e.pid) + "/fd";
        // Descriptors are walked in rising order, so temps[0] has the lower number and temps[1]
        // the higher. Numbers that are not open make readlink return -1 and are passed over.
        for (int fd = 0; fd < 64; ++fd) {
            char target[4096];
            // readlink does not end its result with a zero, so the strings are built from the
            // returned length.
            const ssize_t len = ::readlink((fds + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
            if (len > 0 && contains(std::string(target, std::size_t(len)), ".q2tmp-"))
                temps.emplace_back(target, std::size_t(len));
        }
        CHECK(temps.size() == 2);
        // Listed while the engine is still running, so its temporaries are taken out to get the
        // state expected at the end. erase returns the next entry, which keeps the loop valid
        // while it removes from the map.
        const Listing before = [&] {
            Listing l = listing(f.path);
            for (auto it = l.begin(); it != l.end();)
                it = isTemporaryName(it->first) ? l.erase(it) : std::next(it);
            return l;
        }();
        // The index is used only when both temporaries were found.
        if (temps.size() == 2)
            CHECK(::unlink(temps[1].c_str()) == 0);
        const ProcResult p = e.wait();
        CHECK_MSG(p.exitCode == 6, "exit " + std::to_string(p.exitCode) + ": " + p.err);
        CHECK_MSG(contains(p.err, "the mask") && contains(p.err, "removed or replaced"), p.err);
        const Listing after = listing(f.path);
        CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
    });
}

// ---------------------------------------------------------------------------
// No leftovers, whatever ends the run.

enum class Moment { Percent10, Percent50, Percent90, Writing };

// Gives the moment its words in the case's name; the last return is reached only by a value
// outside the enumeration.
const char *momentName(Moment m)
{
    switch (m) {
    case Moment::Percent10: return "at 10%";
    case Moment::Percent50: return "at 50%";
    case Moment::Percent90: return "at 90%";
    case Moment::Writing: return "while writing";
    }
    return "?";
}

void killCases(TempDir &root)
{
    // Small, so that a run is quick.  After 90% little is left but writing:
    // on a slow disk (a TIFF, whose writer's write() calls the fixture slows
    // down) the kill finds the engine there, and finds it while it writes.
    // The slow disk also keeps a loaded machine from letting the engine
    // finish before an earlier kill arrives.
    const Image small = field(FileFormat::Tiff, 128, 96, 8, 3);
    struct Row {
        int sig;
        Moment moment;
        bool noUnnamedFiles;
    };
    // Three signals at four moments give 12 rows with unnamed files; the four added after them use
    // named temporaries, 16 in all.
    std::vector<Row> rows;
    for (int sig : {SIGKILL, SIGHUP, SIGQUIT})
        for (Moment m : {Moment::Percent10, Moment::Percent50, Moment::Percent90, Moment::Writing})
            rows.push_back({sig, m, false});
    // SIGKILL is absent from these rows because it cannot be caught: the engine gets no chance to
    // remove files that have names. The case after this loop covers that.
    for (const Row &r : {Row{SIGHUP, Moment::Percent50, true}, Row{SIGQUIT, Moment::Writing, true},
                         Row{SIGTERM, Moment::Writing, true}, Row{SIGINT, Moment::Percent90, true}})
        rows.push_back(r);
    int n = 0;
    for (const Row &r : rows) {
        // The text of strsignal is copied into a string at once, since a later call may overwrite
        // its buffer.
        const std::string name = std::string(strsignal(r.sig)) + " " + momentName(r.moment) +
                                 (r.noUnnamedFiles ? ", named temporaries" : "");
        runCase("killed by " + name + ": nothing new on disk", [&] {
            const CaseFolder f(root, "kill" + std::to_string(n++));
            writeImage(small, f / "in.tif", FileFormat::Tiff);
            writeFile(f / "in-quorvel.tif", "earlier starless image");
            writeFile(f / "in-quorvel-mask.tif", "earlier mask");
            const Listing before = listing(f.path);
            Setting s;
            s.noUnnamedFiles = r.noUnnamedFiles;
            s.slowWritesMs = kSlowWriteMs;
            Engine e(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s, root.path);
            // Moment::Writing also ends up with 90 here, but does not use it: it waits through
            // waitForWriting instead.
            const int target = r.moment == Moment::Percent10 ? 10 : r.moment == Moment::Percent50 ? 50 : 90;
            const bool reached = r.moment == Moment::Writing
                                     ? waitForWriting(e, f.path)
                                     : e.readUntil([&](const std::string &o) { return lastPercent(o) >= target; });
            CHECK_MSG(reached, e.out);
            ::kill(e.pid, r.sig);
            const ProcResult p = e.wait();
            // The process must be seen to die of the very signal sent. An engine that cleaned up
            // and then left through a normal exit would fail here, even with a tidy folder.
            CHECK_MSG(p.signal == r.sig, "exit " + std::to_string(p.exitCode) + " signal " + std::to_string(p.signal));
            CHECK(!contains(p.out, "wrote"));
            const Listing after = listing(f.path);
            CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
        });
    }

    // A kill no handler sees leaves the named temporaries behind; the next run
    // for the same outputs clears them, and only those of processes gone.
    runCase("SIGKILL with named temporaries: the next run removes what it left", [&] {
        const CaseFolder f(root, "kill-named");
        writeImage(small, f / "in.tif", FileFormat::Tiff);
        // Holds the input alone, with no earlier outputs, so whatever else is found after the kill
        // was left by the engine.
        const Listing before = listing(f.path);
        Setting s;
        s.noUnnamedFiles = true;
        s.slowWritesMs = kSlowWriteMs;
        const auto a = args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif");
        Engine e(a, s, root.path);
        CHECK(e.readUntil([](const std::string &o) { return lastPercent(o) >= 50; }));
        ::kill(e.pid, SIGKILL);
        // The number is needed below to recognise and to build names. The wait that follows also
        // matters: a killed process keeps its number until it has been collected, and the next run
        // must find it gone.
        const pid_t gone = e.pid;
        CHECK(e.wait().signal == SIGKILL);
        std::vector<std::string> left;
        for (const auto &[name, sum] : listing(f.path))
            if (!before.count(name))
                left.push_back(name);
        // One temporary for each of the two outputs.
        CHECK_MSG(left.size() == 2, describe(listing(f.path)));
        for (const auto &name : left)
            CHECK_MSG(isTemporaryName(name) && name[0] == '.', name);
        // The same temporary of a process still running (this one) stays, and
        // an earlier version's longer name for a process gone goes.
        std::string live;
        if (!left.empty()) {
            live = left[0];
            // The hyphens on both sides make the whole number match, so 432 is not found inside
            // 4321. The name must contain this part: without it find gives npos and replace
            // throws.
            const std::string pid = "-" + std::to_string(gone) + "-";
            live.replace(live.find(pid), pid.size(), "-" + std::to_string(::getpid()) + "-");
            writeFile(f / live, "a running engine's temporary");
        }
        // This form has the full output name in front and no leading dot, unlike the names checked
        // above.
        const std::string older = "in-quorvel.tif.q2tmp-" + std::to_string(gone) + "-0";
        writeFile(f / older, "an earlier version's leftover");
        // The default setting asks for neither slow writes nor named temporaries, so the clean-up
        // is expected even from a run that need not make such files itself.
        const ProcResult p = runEngine(a, Setting{}, root.path);
        CHECK_MSG(p.exitCode == 0, p.err);
        const Listing after = listing(f.path);
        for (const auto &name : left)
            CHECK_MSG(!after.count(name), name);
        CHECK(!after.count(older));
        CHECK(after.count(live) == 1);
        CHECK(after.count("in-quorvel.tif") && after.count("in-quorvel-mask.tif"));
        // The three additions are the output, the mask and the temporary bearing this process's
        // number: with the input, four entries.
        CHECK_MSG(after.size() == before.size() + 3, describe(after));
    });

    runCase("reader of standard output gone: the run completes", [&] {
        const CaseFolder f(root, "pipe");
        writeImage(small, f / "in.tif", FileFormat::Tiff);
        Setting s;
        s.slowWritesMs = kSlowWriteMs;
        Engine e(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s, root.path);
        // Stopping this early leaves most of the progress still to be printed when the reader goes
        // away.
        CHECK(e.readUntil([](const std::string &o) { return lastPercent(o) >= 5; }));
        e.closeOutput();
        const ProcResult p = e.wait();
        // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. Both
        // a death by signal and an error exit are ruled out, and the next check wants no complaint
        // either.
        CHECK_MSG(p.exitCode == 0 && p.signal == 0,
                  "exit " + std::to_string(p.exitCode) + " signal " + std::to_string(p.signal) + ": " + p.err);
        CHECK_MSG(p.err.empty(), p.err);
        const auto out = readImage(f / "in-quorvel.tif"), mask = readImage(f / "in-quorvel-mask.tif");
        CHECK_MSG(out.image && mask.image, out.error + mask.error);
        // Input, output and mask, and no temporary.
        CHECK(listing(f.path).size() == 3);
    });
}

// ---------------------------------------------------------------------------
// Outputs through unnamed files, or named temporaries, in every format; and
// names as long as the file system allows.

void formatCases(TempDir &root)
{
    struct Row {
        const char *name, *ext;
        FileFormat fmt;
    };
    const Row rows[] = {
        {"TIFF", "tif", FileFormat::Tiff},
        {"PNG", "png", FileFormat::Png},
        {"JPEG", "jpg", FileFormat::Jpeg},
        {"FITS", "fits", FileFormat::Fits},
    };
    int n = 0;
    for (bool named : {false, true})
        for (const Row &r : rows)
            runCase(std::string(r.name) + (named ? " through named temporaries" : " through unnamed files") +
                        ", replacing earlier outputs",
                    [&] {
                        const CaseFolder f(root, "format" + std::to_string(n++));
                        const std::string ext = r.ext;
                        writeImage(field(r.fmt, 96, 72, 6, 5), f / ("in." + ext), r.fmt);
                        // Only the starless output exists beforehand, so one run covers both a
                        // name that is replaced and one that is new.
                        writeFile(f / ("in-quorvel." + ext), "earlier starless image");
                        Setting s;
                        s.noUnnamedFiles = named;
                        const ProcResult p = runEngine(
                            args(f / ("in." + ext), f / ("in-quorvel." + ext), f / ("in-quorvel-mask." + ext)), s,
                            root.path);
                        CHECK_MSG(p.exitCode == 0, p.err);
                        const auto out = readImage(f / ("in-quorvel." + ext));
                        const auto mask = readImage(f / ("in-quorvel-mask." + ext));
                        CHECK_MSG(out.image && mask.image, out.error + mask.error);
                        if (out.image)
                            CHECK(out.image->width == 96 && out.image->height == 72 && out.image->format == r.fmt);
                        const Listing after = listing(f.path);
                        CHECK_MSG(after.size() == 3, describe(after));
                    });

    for (bool named : {false, true})
        runCase(std::string("255-byte output names") + (named ? ", named temporaries" : ""), [&] {
            const CaseFolder f(root, named ? "long-named" : "long");
            // The mask's ending has 17 bytes, which leaves 238 for the stem: the mask's name is
            // then exactly 255 bytes and the output's 250. A temporary named by adding something
            // to such a name would exceed the limit, so the fallback has to shorten it.
            const std::string stem(255 - std::string("-quorvel-mask.tif").size(), 'n');
            writeImage(field(FileFormat::Tiff, 64, 48, 3, 6), f / "in.tif", FileFormat::Tiff);
            const std::string out = stem + "-quorvel.tif", mask = stem + "-quorvel-mask.tif";
            CHECK(mask.size() == 255);
            Setting s;
            s.noUnnamedFiles = named;
            for (int run = 0; run < 2; ++run) { // new outputs, then replacing them
                const ProcResult p = runEngine(args(f / "in.tif", f / out, f / mask), s, root.path);
                CHECK_MSG(p.exitCode == 0, p.err);
                const Listing after = listing(f.path);
                CHECK_MSG(after.size() == 3 && after.count(out) && after.count(mask), describe(after));
            }
        });
}

// ---------------------------------------------------------------------------
// Durable once reported: each output is on disk before it has its name, and
// the folder after.

struct LoggedCall {
    // One line of the fixture's log: the kind of call ("name" or "fsync" are the ones used here),
    // the file as device:inode, and then a path or the word "folder".
    std::string what, inode, rest;
};

// Splits each line into two words and a remainder. "name 2049:131 /tmp/a b.tif" gives "name",
// "2049:131" and "/tmp/a b.tif"; a line that ends early leaves the later fields empty.
std::vector<LoggedCall> readLog(const std::string &path)
{
    std::vector<LoggedCall> calls;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        LoggedCall c;
        l >> c.what >> c.inode;
        // Reads to the end of the line and not just one word, so paths with spaces stay whole. The
        // separating space is still in front and is removed next.
        std::getline(l, c.rest);
        if (!c.rest.empty() && c.rest[0] == ' ')
            c.rest.erase(0, 1);
        calls.push_back(c);
    }
    return calls;
}

// Has to write the pair just as the log does, because the two are compared as text. A path that
// cannot be read gives "?", which does not have that form.
std::string inodeOf(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "?";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void durabilityCases(TempDir &root)
{
    struct Row {
        const char *name;
        bool earlierOutputs, noUnnamedFiles;
    };
    const Row rows[] = {
        {"new outputs", false, false},
        {"replacing earlier outputs", true, false},
        {"new outputs, named temporaries", false, true},
        {"replacing earlier outputs, named temporaries", true, true},
    };
    const Image img = field(FileFormat::Tiff, 96, 72, 6, 7);
    int n = 0;
    for (const Row &r : rows)
        runCase(std::string("synced before named, folder synced after: ") + r.name, [&] {
            const CaseFolder f(root, "durable" + std::to_string(n++));
            writeImage(img, f / "in.tif", FileFormat::Tiff);
            if (r.earlierOutputs) {
                writeFile(f / "in-quorvel.tif", "earlier starless image");
                writeFile(f / "in-quorvel-mask.tif", "earlier mask");
            }
            Setting s;
            s.noUnnamedFiles = r.noUnnamedFiles;
            // The log lies beside the case's folder, not in it. n has already moved on, so the
            // folder durable0 goes with durable-log1.
            s.syscallLog = root / ("durable-log" + std::to_string(n));
            const std::vector<std::string> finals = {f / "in-quorvel.tif", f / "in-quorvel-mask.tif"};
            const ProcResult p = runEngine(args(f / "in.tif", finals[0], finals[1]), s, root.path);
            CHECK_MSG(p.exitCode == 0, p.err);
            const std::vector<LoggedCall> calls = readLog(s.syscallLog);
            std::size_t lastNaming = 0;
            for (const std::string &final : finals) {
                // Giving a file its name or renaming it keeps its inode. The inode of the finished
                // output therefore also finds the fsync made while the file had no name or a
                // temporary one.
                const std::string inode = inodeOf(final);
                std::optional<std::size_t> named, synced;
                for (std::size_t i = 0; i < calls.size(); ++i) {
                    // Path and inode must both match, so another file put at the same path does
                    // not count. The last such naming is kept, but the first fsync.
                    if (calls[i].what == "name" && calls[i].rest == final && calls[i].inode == inode)
                        named = i;
                    if (calls[i].what == "fsync" && calls[i].inode == inode && !synced)
                        synced = i;
                }
                // With the calls fsync A, fsync B, name A, name B, fsync folder at 0 to 4, A gives
                // 0 < 2 and B gives 1 < 3.
                CHECK_MSG(named && synced && *synced < *named, final + ": " + readFile(s.syscallLog));
                lastNaming = std::max(lastNaming, named.value_or(0));
            }
            bool folderSynced = false;
            // Starts after the later of the two namings, at 4 in that example. A sync of the
            // folder between the namings would not cover the second name, so it is not accepted.
            for (std::size_t i = lastNaming + 1; i < calls.size(); ++i)
                folderSynced |= calls[i].what == "fsync" && calls[i].rest == "folder" && calls[i].inode == inodeOf(f.path);
            CHECK_MSG(folderSynced, readFile(s.syscallLog));
        });

    for (bool named : {false, true})
        runCase(std::string("fsync fails: nothing replaced") + (named ? ", named temporaries" : ""), [&] {
            const CaseFolder f(root, named ? "eio-named" : "eio");
            writeImage(img, f / "in.tif", FileFormat::Tiff);
            writeFile(f / "in-quorvel.tif", "earlier starless image");
            writeFile(f / "in-quorvel-mask.tif", "earlier mask");
            const Listing before = listing(f.path);
            Setting s;
            s.noUnnamedFiles = named;
            // Since the sync comes before the naming, its failure must stop the run while both
            // earlier files still have their names.
            s.fsyncFails = true;
            const ProcResult p = runEngine(args(f / "in.tif", f / "in-quorvel.tif", f / "in-quorvel-mask.tif"), s,
                                           root.path);
            CHECK_MSG(p.exitCode == 6, "exit " + std::to_string(p.exitCode) + ": " + p.err);
            CHECK_MSG(contains(p.err, "Input/output error"), p.err);
            CHECK(!contains(p.out, "wrote"));
            const Listing after = listing(f.path);
            CHECK_MSG(after == before, "before:" + describe(before) + "\nafter:" + describe(after));
        });
}

} // namespace

int main()
{
    // Shared by all groups and kept until the end. Each group counts its folders from 0 again, so
    // the prefixes (refusal, pair, kill, format, durable) are what keeps them apart.
    TempDir root;
    ::chmod(root.path.c_str(), 0755); // the other user's cases enter it
    refusalCases(root);
    pairCases(root);
    killCases(root);
    formatCases(root);
    durabilityCases(root);
    return finish();
}
