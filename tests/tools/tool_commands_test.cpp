// quellmark-encode and quellmark-frames run as commands, the way a developer uses them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "encoder/encoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int FRAME_INPUT_BYTES = 1280;
constexpr int FRAME_BYTES = 120;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> lines_of(const Bytes& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (const std::uint8_t byte : bytes) {
        if (byte == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(byte);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Raw little-endian samples: frames of silence, then frames of loud noise whose
// bytes take every value (so a byte-order slip changes the frames).
Bytes sample_bytes(int silent_frames, int noise_frames) {
    Bytes bytes(static_cast<std::size_t>(silent_frames) * FRAME_INPUT_BYTES, 0);
    std::uint32_t state = 99;
    for (int i = 0; i < noise_frames * FRAME_INPUT_BYTES; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    return bytes;
}

void collect_frame(const std::uint8_t* frame_bytes, void* context) {
    Bytes& frames = *static_cast<Bytes*>(context);
    frames.insert(frames.end(), frame_bytes, frame_bytes + FRAME_BYTES);
}

// What the encoder itself makes of the same bytes in one pass.
Bytes encoded_in_process(const Bytes& bytes) {
    std::vector<quellmark_native::Fix16> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<quellmark_native::Fix16>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    Bytes frames;
    quellmark_native::encode_frames(samples.data(), static_cast<std::int32_t>(samples.size()), collect_frame, &frames);
    return frames;
}

struct CommandResult {
    int status;
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
};

class ToolCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "quellmark-tools-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        work = scratch / "work";
        fs::create_directory(work);
    }
    void TearDown() override { fs::remove_all(scratch); }

    // Runs a shell command line with its standard output and error captured (a command
    // that redirects its own output goes in parentheses).
    CommandResult run(const std::string& command_line) {
        const fs::path out = scratch / "stdout.txt";
        const fs::path err = scratch / "stderr.txt";
        const std::string full = command_line + " >" + quoted(out) + " 2>" + quoted(err);
        const int raw = std::system(full.c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const CommandResult result = {status, lines_of(read_file(out)), lines_of(read_file(err))};
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    // Every file and folder under work, with the contents of the files.
    std::set<std::string> listing() const {
        std::set<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(work)) {
            std::string line = fs::relative(entry.path(), work).string();
            if (entry.is_regular_file()) {
                const Bytes contents = read_file(entry.path());
                line += " = " + std::string(contents.begin(), contents.end());
            }
            entries.insert(line);
        }
        return entries;
    }

    fs::path scratch;
    fs::path work;  // the only folder the commands read and write
};

const std::string ENCODE = QUELLMARK_ENCODE_PATH;
const std::string FRAMES = QUELLMARK_FRAMES_PATH;

struct EncodeErrorCase {
    const char* name;
    int input_bytes;  // size of in.raw; -1: no such file
    const char* in;
    const char* out;
    const char* expected;  // part of the one error line
};

TEST_F(ToolCommand, EncodeRejectsBadInputOrOutputAndLeavesNothingBehind) {
    const EncodeErrorCase cases[] = {
        {"odd length", 1281, "in.raw", "out.q", "1281 bytes are not a whole number of 16-bit samples"},
        {"not whole frames", 1282, "in.raw", "out.q", "641 samples are not a whole number of 640-sample frames"},
        {"missing input", -1, "in.raw", "out.q", "cannot open"},
        {"input is a folder", 1280, "folder", "out.q", "cannot read"},
        {"output folder missing", 1280, "in.raw", "missing/out.q", "cannot create"},
        {"output is a folder", 1280, "in.raw", "folder", "cannot write"},
        {"existing output kept on bad input", 1281, "in.raw", "kept.q", "16-bit samples"},
    };
    for (const EncodeErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        fs::create_directory(work / "folder");
        write_file(work / "kept.q", Bytes{'o', 'l', 'd'});
        if (c.input_bytes >= 0) write_file(work / "in.raw", sample_bytes(0, 2));
        if (c.input_bytes >= 0) fs::resize_file(work / "in.raw", static_cast<std::uintmax_t>(c.input_bytes));
        const std::set<std::string> before = listing();

        const CommandResult result = run(ENCODE + " " + quoted(work / c.in) + " " + quoted(work / c.out));
        EXPECT_EQ(result.status, 1);
        ASSERT_EQ(result.err_lines.size(), 1u);
        EXPECT_EQ(result.err_lines[0].rfind("quellmark-encode: ", 0), 0u) << result.err_lines[0];
        EXPECT_NE(result.err_lines[0].find(c.expected), std::string::npos) << result.err_lines[0];
        EXPECT_TRUE(result.out_lines.empty());
        EXPECT_EQ(listing(), before);  // no OUT, no temporary file, nothing changed
    }
}

TEST_F(ToolCommand, EncodeWritesTheEncodersFramesAndReplacesAnOldOutput) {
    const Bytes input = sample_bytes(1, 4);
    write_file(work / "in.raw", input);
    write_file(work / "out.q", Bytes(100000, 'x'));

    const CommandResult result = run(ENCODE + " " + quoted(work / "in.raw") + " " + quoted(work / "out.q"));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err_lines.empty());
    const Bytes frames = read_file(work / "out.q");
    EXPECT_EQ(frames.size(), 5u * FRAME_BYTES);
    EXPECT_EQ(frames, encoded_in_process(input));

    // Only IN and OUT remain, and OUT has the mode a plain create gives.
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
    struct stat status;
    ASSERT_EQ(stat((work / "out.q").c_str(), &status), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ToolCommand, EncodeReadsStandardInputAndWritesStandardOutput) {
    const Bytes input = sample_bytes(2, 3);
    write_file(work / "in.raw", input);
    const CommandResult result = run("(" + ENCODE + " - - <" + quoted(work / "in.raw") + " >" + quoted(work / "piped.q") + ")");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err_lines.empty());
    EXPECT_EQ(read_file(work / "piped.q"), encoded_in_process(input));

    // A standard output that takes nothing is a failure, not a silent loss.
    const CommandResult full = run("(" + ENCODE + " " + quoted(work / "in.raw") + " - >/dev/full)");
    EXPECT_EQ(full.status, 1);
    ASSERT_EQ(full.err_lines.size(), 1u);
    EXPECT_NE(full.err_lines[0].find("cannot write standard output"), std::string::npos) << full.err_lines[0];
}

TEST_F(ToolCommand, EncodeTurnsEmptyInputIntoEmptyOutput) {
    write_file(work / "empty.raw", Bytes{});
    EXPECT_EQ(run(ENCODE + " " + quoted(work / "empty.raw") + " " + quoted(work / "out.q")).status, 0);
    ASSERT_TRUE(fs::exists(work / "out.q"));
    EXPECT_EQ(fs::file_size(work / "out.q"), 0u);

    EXPECT_EQ(run("(" + ENCODE + " - - </dev/null >" + quoted(work / "piped.q") + ")").status, 0);
    EXPECT_EQ(fs::file_size(work / "piped.q"), 0u);
}

TEST_F(ToolCommand, HelpGoesToStandardOutputAndWrongUsageFails) {
    for (const std::string& tool : {ENCODE, FRAMES}) {
        const CommandResult help = run(tool + " -h");
        EXPECT_EQ(help.status, 0) << tool;
        ASSERT_FALSE(help.out_lines.empty()) << tool;
        EXPECT_EQ(help.out_lines[0].rfind("usage: ", 0), 0u) << help.out_lines[0];
        EXPECT_TRUE(help.err_lines.empty()) << tool;
    }
    for (const std::string& command : {ENCODE, ENCODE + " a", ENCODE + " a b c", FRAMES, FRAMES + " a b"}) {
        const CommandResult wrong = run(command);
        EXPECT_EQ(wrong.status, 1) << command;
        EXPECT_TRUE(wrong.out_lines.empty()) << command;
        ASSERT_FALSE(wrong.err_lines.empty()) << command;
        EXPECT_EQ(wrong.err_lines[0].rfind("usage: ", 0), 0u) << wrong.err_lines[0];
    }
}

TEST_F(ToolCommand, FramesSummarizesEveryFrameOfTheEncodersOutput) {
    write_file(work / "frames.q", encoded_in_process(sample_bytes(1, 3)));
    for (const std::string& source : {quoted(work / "frames.q"), "- <" + quoted(work / "frames.q")}) {
        const CommandResult result = run(FRAMES + " " + source);
        EXPECT_EQ(result.status, 0) << source;
        EXPECT_TRUE(result.err_lines.empty()) << source;
        ASSERT_EQ(result.out_lines.size(), 4u) << source;
        EXPECT_EQ(result.out_lines[0], "frame 0: power bits 70, categorization 0, region bits 280, fill bits 605");
        EXPECT_EQ(result.out_lines[3].rfind("frame 3: power bits ", 0), 0u) << result.out_lines[3];
    }
}

TEST_F(ToolCommand, FramesNamesTheFrameAndBitThatDoNotParse) {
    Bytes frames = encoded_in_process(sample_bytes(3, 0));
    frames[2 * FRAME_BYTES - 1] ^= 0x01;  // the last fill bit of frame 1
    write_file(work / "frames.q", frames);
    const CommandResult bad = run(FRAMES + " " + quoted(work / "frames.q"));
    EXPECT_EQ(bad.status, 1);
    ASSERT_EQ(bad.err_lines.size(), 2u);
    EXPECT_NE(bad.err_lines[0].find("frame 1, bit 959: fill bit 959 is 0"), std::string::npos) << bad.err_lines[0];
    EXPECT_NE(bad.err_lines[1].find("1 of 3 frames do not parse"), std::string::npos) << bad.err_lines[1];
    EXPECT_EQ(bad.out_lines.size(), 2u);  // frames 0 and 2 are still summarized

    write_file(work / "short.q", Bytes(FRAME_BYTES + 1, 0xff));
    const CommandResult length = run(FRAMES + " " + quoted(work / "short.q"));
    EXPECT_EQ(length.status, 1);
    ASSERT_EQ(length.err_lines.size(), 1u);
    EXPECT_NE(length.err_lines[0].find("121 bytes are not a whole number of 120-byte frames"), std::string::npos)
        << length.err_lines[0];
    EXPECT_TRUE(length.out_lines.empty());

    const CommandResult missing = run(FRAMES + " " + quoted(work / "absent.q"));
    EXPECT_EQ(missing.status, 1);
    ASSERT_EQ(missing.err_lines.size(), 1u);
    EXPECT_NE(missing.err_lines[0].find("cannot open"), std::string::npos) << missing.err_lines[0];
}

}  // namespace
