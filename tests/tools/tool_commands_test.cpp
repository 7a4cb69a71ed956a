// quellmark-encode, quellmark-frames and quellmark-decode run as commands, the way a
// developer uses them.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "tools/decoder.h"
#include "tools/frame_reader.h"
#include "tools/frame_stream.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One frame of encoder input is 1280 bytes, which is 640 little-endian 16-bit samples (20 ms at 32
// kHz). sample_bytes counts in this unit, so sample_bytes(1, 4) is the 5 frames and 0.10 s that
// the summaries report.
constexpr int FRAME_INPUT_BYTES = 1280;
// A coded frame is 120 bytes, or 960 bits. That is why a G.192 record here is 4 header bytes plus
// 960 two-byte bit words, 1924 bytes in all. collect_frame copies this many bytes per callback, so
// it has to match the encoder's frame size or every frame after the first is misaligned.
constexpr int FRAME_BYTES = 120;
constexpr double PI = 3.14159265358979323846;

// Single quotes keep paths with spaces or shell characters in TempDir as one word on the command
// lines that run hands to the shell.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Reads the whole file as bytes. A missing or unreadable file gives an empty vector rather than an
// error.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file, so an older and longer file never leaves trailing bytes behind.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Splits captured output at '\n' and drops the newline itself. A last line without a newline is
// still kept, but no empty line is added after a final newline: "a\nb" and "a\nb\n" both give
// {"a", "b"}, and "" gives {}. Carriage returns stay inside lines, which the progress test relies
// on.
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
    // The silent frames come first as zero bytes, and the noise is appended after them.
    Bytes bytes(static_cast<std::size_t>(silent_frames) * FRAME_INPUT_BYTES, 0);
    std::uint32_t state = 99;
    for (int i = 0; i < noise_frames * FRAME_INPUT_BYTES; ++i) {
        // A linear congruential generator seeded with 99, so the noise is the same on every run.
        // The top byte of the state is the most varied one, which gives bytes across the whole 0
        // to 255 range.
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    return bytes;
}

// Pairs bytes as little-endian samples, for example 0x34, 0x12 gives 0x1234. An odd trailing byte
// is dropped by the size / 2.
std::vector<short> shorts_of(const Bytes& bytes) {
    std::vector<short> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Going through uint16_t first means a high byte of 0x80 or above turns into a negative
        // sample instead of overflowing the int.
        samples[i] = static_cast<short>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    return samples;
}

// A sound file of 16-bit samples (interleaved when there are several channels).
void write_sound(const fs::path& path, int format, int rate, int channels, const std::vector<short>& samples) {
    // The SF_INFO fields are frames, samplerate, channels, format, sections and seekable. The
    // frame count is left at 0 because libsndfile fills it in when writing.
    SF_INFO info = {0, rate, channels, format, 0, 0};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // This ASSERT returns only from the helper, so the calling test goes on and fails later at its
    // own checks. sf_strerror(nullptr) reports the error from the failed open.
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // sf_write_short counts items, not sample frames. For stereo that is twice the frame count, so
    // the whole interleaved vector has to be written.
    EXPECT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// Callback for encode_frames: it appends each finished frame to the byte vector passed as context,
// so frames accumulate in coding order.
void collect_frame(const std::uint8_t* frame_bytes, void* context) {
    Bytes& frames = *static_cast<Bytes*>(context);
    frames.insert(frames.end(), frame_bytes, frame_bytes + FRAME_BYTES);
}

// What the encoder itself makes of the same bytes in one pass.
Bytes encoded_in_process(const Bytes& bytes) {
    const std::vector<short> samples = shorts_of(bytes);
    Bytes frames;
    // The encoder runs in this process over the same samples. Its frames are the reference that
    // every command's output is compared with byte for byte.
    quellmark_native::encode_frames(samples.data(), static_cast<std::int32_t>(samples.size()), collect_frame, &frames);
    return frames;
}

// One G.192 record per whole frame, produced by the tools' own converter. A trailing partial frame
// would be ignored by the integer division.
Bytes g192_of(const Bytes& frames) {
    Bytes stream(frames.size() / FRAME_BYTES * quellmark_tools::G192_RECORD_BYTES);
    for (std::size_t f = 0; f < frames.size() / FRAME_BYTES; ++f) {
        quellmark_tools::frame_to_g192(frames.data() + f * FRAME_BYTES,
                                       stream.data() + f * quellmark_tools::G192_RECORD_BYTES);
    }
    return stream;
}

// rfind with position 0 can only match at the start, so this is a prefix test that never scans the
// rest of the text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Exit status of a command, with its standard output and error split into lines by lines_of.
struct CommandResult {
    int status;
    std::vector<std::string> out_lines;
    std::vector<std::string> err_lines;
};

// Each test gets a fresh scratch folder. The commands read and write only under work, while
// captured output lives beside work in scratch so it never shows up in listing.
class ToolCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "quellmark-tools-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a mutable string whose
        // data is then taken as the folder's name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        work = scratch / "work";
        fs::create_directory(work);
    }
    // Runs even when a test fails, so no scratch folder is left behind.
    void TearDown() override { fs::remove_all(scratch); }

    // Runs a shell command line with its standard output and error captured (a command
    // that redirects its own output goes in parentheses).
    CommandResult run(const std::string& command_line) {
        const fs::path out = scratch / "stdout.txt";
        const fs::path err = scratch / "stderr.txt";
        // The redirections are appended after the whole line. A command that redirects its own
        // output must therefore be a parenthesised subshell, or the two redirections would clash.
        const std::string full = command_line + " >" + quoted(out) + " 2>" + quoted(err);
        const int raw = std::system(full.c_str());
        // A command killed by a signal gets -1, which never equals the 0 or 1 that the tests
        // expect.
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const CommandResult result = {status, lines_of(read_file(out)), lines_of(read_file(err))};
        // The capture files are removed so the next run cannot read stale output.
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    // Every file and folder under work, with the contents of the files.
    std::set<std::string> listing() const {
        // Paths are relative to work and regular files carry their contents. Comparing two
        // listings therefore catches a new file, including a temporary one in a subfolder, as well
        // as a changed or truncated one.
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

// The three tools under test, at the paths these macros give. Every command line starts with one
// of them.
const std::string ENCODE = QUELLMARK_ENCODE_PATH;
const std::string FRAMES = QUELLMARK_FRAMES_PATH;
const std::string DECODE = QUELLMARK_DECODE_PATH;

// --- quellmark-encode ---

struct EncodeErrorCase {
    const char* name;
    const char* options;
    const char* in;
    const char* out;
    // Only a substring of the single error line, since the line also holds the full temporary
    // path.
    const char* expected;  // part of the one error line
};

TEST_F(ToolCommand, EncodeRejectsBadInputOrOutputAndLeavesNothingBehind) {
    const EncodeErrorCase cases[] = {
        {"missing input", "", "absent.wav", "out.q", "cannot open"},
        {"input is a folder", "", "folder", "out.q", "cannot read"},
        {"not audio", "", "notes.txt", "out.q", "notes.txt as audio: Format not recognised. (headerless 16-bit samples at 32 kHz need --raw)"},
        {"empty file", "", "empty.wav", "out.q", "empty.wav: no samples"},
        {"no samples", "", "silent.wav", "out.q", "silent.wav: no samples"},
        {"cut in the samples", "", "cut.wav", "out.q", "cut.wav: cut short"},
        {"cut in the header", "", "head.wav", "out.q", "head.wav as audio: "},
        {"corrupt FLAC", "", "corrupt.flac", "out.q", "corrupt.flac: cannot decode"},
        {"no such channel", "-c 3", "stereo.wav", "out.q", "stereo.wav has 2 channels: there is no channel 3"},
        {"raw: odd length", "-r", "odd.raw", "out.q", "odd.raw: 1281 bytes are not a whole number of 16-bit samples"},
        {"raw: empty", "-r", "empty.wav", "out.q", "empty.wav: no samples"},
        {"output folder missing", "", "stereo.wav", "missing/out.q", "cannot create"},
        {"output is a folder", "", "stereo.wav", "folder", "cannot write"},
        {"existing output kept on bad input", "", "cut.wav", "kept.q", "cut short"},
    };
    // Each case rebuilds work from nothing, so what an earlier case left behind cannot mask a
    // change made by this one.
    for (const EncodeErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        fs::create_directory(work / "folder");
        // kept.q already holds "old", so the last case can show that a failing encode leaves an
        // existing output untouched.
        write_file(work / "kept.q", Bytes{'o', 'l', 'd'});
        write_file(work / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
        write_file(work / "empty.wav", Bytes{});
        // 1281 bytes is one frame's 1280 plus one. That odd count is not a whole number of 16-bit
        // samples, matching the expected message.
        write_file(work / "odd.raw", Bytes(1281, 1));
        // A valid WAV header with no samples at all, which is distinct from the zero-byte
        // empty.wav.
        write_sound(work / "silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 1, {});
        // 40 frames of noise is 25600 shorts. Written as stereo, that is 12800 sample frames at 48
        // kHz.
        const std::vector<short> noise = shorts_of(sample_bytes(0, 40));
        write_sound(work / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, noise);
        const Bytes wav = read_file(work / "stereo.wav");
        // Keeping half the file leaves a header that promises more sample data than is present,
        // which is the "cut short" case.
        write_file(work / "cut.wav", Bytes(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(wav.size() / 2)));
        // Thirty bytes stop inside the WAV header, before the data chunk (its id sits at byte 36,
        // as a later test checks).
        write_file(work / "head.wav", Bytes(wav.begin(), wav.begin() + 30));
        write_sound(work / "corrupt.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, noise);
        Bytes flac = read_file(work / "corrupt.flac");
        // Zeroing 64 bytes in the middle spoils the FLAC audio data but keeps the start intact, so
        // the file still opens and fails only while decoding.
        for (std::size_t i = flac.size() / 2; i < flac.size() / 2 + 64; ++i) flac[i] = 0;
        write_file(work / "corrupt.flac", flac);
        // This snapshot is taken after all inputs exist, so any output or temporary file the
        // encoder leaves is a difference.
        const std::set<std::string> before = listing();

        const CommandResult result =
            run(ENCODE + " " + c.options + " " + quoted(work / c.in) + " " + quoted(work / c.out));
        EXPECT_EQ(result.status, 1);
        ASSERT_EQ(result.err_lines.size(), 1u);
        EXPECT_TRUE(starts_with(result.err_lines[0], "quellmark-encode: ")) << result.err_lines[0];
        EXPECT_TRUE(contains(result.err_lines[0], c.expected)) << result.err_lines[0];
        EXPECT_TRUE(result.out_lines.empty());
        EXPECT_EQ(listing(), before);  // no OUT, no temporary file, nothing changed
    }

#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer cannot run under a memory limit
    // An endless input fills the memory; that fails cleanly too.
    const std::set<std::string> before = listing();
    // The subshell confines the ulimit to the encoder. -r makes /dev/zero an endless headerless
    // input, so reading it must hit the memory cap, and the encoder has to report that on its one
    // error line and exit 1.
    const CommandResult endless = run("(ulimit -v 100000; " + ENCODE + " -r /dev/zero " + quoted(work / "out.q") + ")");
    EXPECT_EQ(endless.status, 1);
    ASSERT_EQ(endless.err_lines.size(), 1u);
    EXPECT_EQ(endless.err_lines[0], "quellmark-encode: /dev/zero: out of memory");
    EXPECT_EQ(listing(), before);
#endif
}

TEST_F(ToolCommand, EncodeWritesTheEncodersFramesAndReplacesAnOldOutput) {
    // One silent and four noise frames: 5 × 640 samples / 32000 Hz = 0.10 s, as the summary line
    // must say.
    const Bytes input = sample_bytes(1, 4);
    write_file(work / "in.raw", input);
    // The old output is far larger than the 600 new bytes. An output written over it without
    // truncation would keep a tail, and the size check below would catch it.
    write_file(work / "out.q", Bytes(100000, 'x'));

    const CommandResult result = run(ENCODE + " -r " + quoted(work / "in.raw") + " " + quoted(work / "out.q"));
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.err_lines.size(), 1u);
    EXPECT_TRUE(contains(result.err_lines[0], "in.raw: 5 frames, 0.10 s of audio from raw 32 kHz samples, encoded in "))
        << result.err_lines[0];
    // The speed figure varies between runs, so only the fixed parts around it are checked.
    EXPECT_TRUE(contains(result.err_lines[0], "x real time)")) << result.err_lines[0];
    const Bytes frames = read_file(work / "out.q");
    EXPECT_EQ(frames.size(), 5u * FRAME_BYTES);
    EXPECT_EQ(frames, encoded_in_process(input));

    // Only IN and OUT remain, and OUT has the mode a plain create gives.
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
    struct stat status;
    ASSERT_EQ(stat((work / "out.q").c_str(), &status), 0);
    // umask can only be read by setting it, so it is set to 0 and immediately restored.
    const mode_t mask = umask(0);
    umask(mask);
    // A plain create with mode 0666 under umask 022, for example, gives 0644.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ToolCommand, A32kHzMonoFileEncodesToTheFramesOfTheSameSamplesGivenRaw) {
    // Two silent and three noise frames, five frames in total. WAV and raw inputs of these samples
    // must give identical frames.
    const Bytes input = sample_bytes(2, 3);
    const Bytes expected = encoded_in_process(input);
    write_file(work / "in.raw", input);
    write_sound(work / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 1, shorts_of(input));

    EXPECT_EQ(run(ENCODE + " -q -r " + quoted(work / "in.raw") + " " + quoted(work / "raw.q")).status, 0);
    EXPECT_EQ(read_file(work / "raw.q"), expected);
    const CommandResult wav = run(ENCODE + " " + quoted(work / "in.wav") + " " + quoted(work / "wav.q"));
    EXPECT_EQ(wav.status, 0);
    ASSERT_EQ(wav.err_lines.size(), 1u);
    EXPECT_TRUE(contains(wav.err_lines[0], "in.wav: 5 frames, 0.10 s of audio from 32000 Hz, mono,")) << wav.err_lines[0];
    EXPECT_EQ(read_file(work / "wav.q"), expected);

    // Through pipes both ways, as a writer into a pipe leaves it: with 0xFFFFFFFF for the
    // sizes it could not go back to fill in.
    Bytes streamed = read_file(work / "in.wav");
    // Checks that the header has the usual layout, with the "data" chunk id at 36, before the size
    // fields are overwritten.
    ASSERT_EQ(std::string(streamed.begin() + 36, streamed.begin() + 40), "data");
    // Bytes 4 to 7 hold the RIFF size and bytes 40 to 43 hold the data size. Both become
    // 0xFFFFFFFF, as a writer into a pipe leaves them.
    for (const std::size_t size_field : {std::size_t{4}, std::size_t{40}}) {
        for (std::size_t i = 0; i < 4; ++i) streamed[size_field + i] = 0xFF;
    }
    write_file(work / "streamed.wav", streamed);
    // "- -" reads standard input and writes standard output. The inner redirection sends the
    // frames to piped.q, and run's own redirection only captures the subshell.
    const CommandResult piped =
        run("(" + ENCODE + " -q - - <" + quoted(work / "streamed.wav") + " >" + quoted(work / "piped.q") + ")");
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.err_lines.empty());
    EXPECT_EQ(read_file(work / "piped.q"), expected);

    // FLAC needs to seek as it is opened: through a named pipe it is read whole first.
    write_sound(work / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 32000, 1, shorts_of(input));
    // A named pipe cannot seek, so the FLAC reader only works if the encoder first reads the
    // stream whole.
    ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
    // cat runs in the background because opening a FIFO for writing blocks until the encoder opens
    // it for reading.
    const CommandResult fifo = run("(cat " + quoted(work / "in.flac") + " >" + quoted(work / "fifo") + " & " + ENCODE +
                                   " -q " + quoted(work / "fifo") + " " + quoted(work / "fifo.q") + ")");
    EXPECT_EQ(fifo.status, 0);
    EXPECT_TRUE(fifo.err_lines.empty());
    EXPECT_EQ(read_file(work / "fifo.q"), expected);

    // A standard output that takes nothing is a failure, not a silent loss.
    const CommandResult full = run("(" + ENCODE + " -r " + quoted(work / "in.raw") + " - >/dev/full)");
    EXPECT_EQ(full.status, 1);
    ASSERT_EQ(full.err_lines.size(), 1u);
    EXPECT_EQ(full.err_lines[0], "quellmark-encode: cannot write standard output: No space left on device");

    // Nothing on standard input is no samples, and nothing goes out.
    const CommandResult nothing = run(ENCODE + " -r - - </dev/null");
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err_lines, std::vector<std::string>{"quellmark-encode: standard input: no samples"});
    EXPECT_TRUE(nothing.out_lines.empty());
}

// A tone of 3250 Hz, in both channels of a 48 kHz file, lands in region 6 (3000 to 3500 Hz)
// of every frame; resampled as if it were 32 kHz it would land in region 4.
TEST_F(ToolCommand, A48kHzStereoToneComesOutInItsRegion) {
    constexpr int RATE = 48000;
    // 72000 sample frames at 48 kHz is 1.5 s. At 32 kHz that is 48000 samples, exactly 75 frames
    // of 640, so no padding note appears.
    constexpr int FRAMES_IN_FILE = RATE * 3 / 2;  // 1.5 s: 48000 samples at 32 kHz, 75 frames
    std::vector<short> stereo;
    for (int i = 0; i < FRAMES_IN_FILE; ++i) {
        // Both channels get the same value, so the mono mix equals either channel.
        const short value = static_cast<short>(std::lround(9000.0 * std::sin(2 * PI * 3250.0 * i / RATE)));
        stereo.push_back(value);
        stereo.push_back(value);
    }
    write_sound(work / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, RATE, 2, stereo);

    const CommandResult result = run(ENCODE + " " + quoted(work / "tone.wav") + " " + quoted(work / "tone.q"));
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.err_lines.size(), 1u);  // no padding
    EXPECT_TRUE(contains(result.err_lines[0], "tone.wav: 75 frames, 1.50 s of audio from 48000 Hz, 2 channels mixed,"))
        << result.err_lines[0];
    const Bytes frames = read_file(work / "tone.q");
    ASSERT_EQ(frames.size(), 75u * FRAME_BYTES);
    // Regions are 500 Hz wide from 0. 3250 Hz falls in region 6 (3000 to 3500 Hz). If the samples
    // were taken as 32 kHz, the tone would read as 3250 × 32/48 ≈ 2167 Hz, which is region 4.
    for (std::size_t f = 0; f < 75; ++f) {
        const quellmark_tools::FrameReport report = quellmark_tools::read_frame(frames.data() + f * FRAME_BYTES);
        // A frame that does not parse has no meaningful region powers, so the loop stops there and
        // names the frame and bit.
        ASSERT_TRUE(report.ok) << "frame " << f << ", bit " << report.error_bit << ": " << report.message;
        int loudest = 0;
        for (int r = 1; r < quellmark_tools::REGION_COUNT; ++r) {
            // A strict > keeps the lowest region on a tie.
            if (report.region_power_idx[r] > report.region_power_idx[loudest]) loudest = r;
        }
        EXPECT_EQ(loudest, 6) << "frame " << f;
    }

    // Both channels hold the same tone: their mean is either channel.
    EXPECT_EQ(run(ENCODE + " -q -c 2 " + quoted(work / "tone.wav") + " " + quoted(work / "right.q")).status, 0);
    EXPECT_EQ(read_file(work / "right.q"), frames);
}

TEST_F(ToolCommand, EncodePadsALastPartialFrameWithZerosAndSaysSo) {
    const struct {
        const char* file;
        const char* options;
        int samples;
        const char* note;
    } cases[] = {
        {"in.raw", "-r", 641, ": the last frame is padded with 639 zero samples (20.0 ms)"},
        {"in.wav", "", 1000, ": the last frame is padded with 280 zero samples (8.8 ms)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes input = sample_bytes(0, 2);
        // Noise is cut to the case's sample count, at two bytes per sample. Both files are written
        // each time, but only c.file is used.
        input.resize(static_cast<std::size_t>(c.samples) * 2);
        write_file(work / "in.raw", input);
        write_sound(work / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32000, 1, shorts_of(input));
        const CommandResult result =
            run(ENCODE + " " + c.options + " " + quoted(work / c.file) + " " + quoted(work / "out.q"));
        EXPECT_EQ(result.status, 0);
        ASSERT_EQ(result.err_lines.size(), 2u);
        // The padding note must come first and stand alone, with the summary on the second line.
        EXPECT_EQ(result.err_lines[0], "quellmark-encode: " + (work / c.file).string() + c.note);
        EXPECT_TRUE(contains(result.err_lines[1], ": 2 frames, 0.04 s of audio")) << result.err_lines[1];

        // The expected frames are the encoder run in process on the same samples with explicit
        // zero bytes up to two whole frames.
        input.resize(2 * FRAME_INPUT_BYTES, 0);
        EXPECT_EQ(read_file(work / "out.q"), encoded_in_process(input));
        // -q silences the padding note as well as the summary.
        EXPECT_TRUE(run(ENCODE + " -q " + c.options + " " + quoted(work / c.file) + " " + quoted(work / "out.q"))
                        .err_lines.empty());
    }
}

// The progress line goes to a terminal only, and only for inputs longer than a few
// seconds; it is rewritten in place and blanked before the summary.
TEST_F(ToolCommand, EncodeShowsProgressOnATerminalForLongInputsOnly) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to make a terminal";
    // 32000 samples × 2 bytes is 64000 bytes per second, so 12 s gives 600 frames.
    write_file(work / "long.raw", Bytes(12 * 64000, 0));  // 12 s
    write_file(work / "short.raw", Bytes(64000, 0));      // 1 s
    auto on_terminal = [&](const char* file) {
        const std::string inner = ENCODE + " -r " + quoted(work / file) + " " + quoted(work / "out.q");
        // script runs the encoder on a pseudo-terminal and copies what the terminal shows to its
        // own standard output, so progress and summary both land in out_lines. -e passes the
        // encoder's exit status through. The typescript file is discarded to /dev/null.
        return run("script -qefc \"" + inner + "\" /dev/null </dev/null");
    };

    const CommandResult terminal = on_terminal("long.raw");
    EXPECT_EQ(terminal.status, 0);
    std::string all;
    for (const std::string& line : terminal.out_lines) all += line + "\n";
    // A carriage return before the tool's name shows the progress line being rewritten in place
    // rather than printed line by line.
    EXPECT_TRUE(contains(all, "\rquellmark-encode: ")) << all;
    EXPECT_TRUE(contains(all, "long.raw: encoding, 100% of 12 s")) << all;
    EXPECT_TRUE(contains(all, "long.raw: 600 frames, 12.00 s of audio")) << all;

    // On a terminal, the 1 s input's first line must already be the summary, with no progress line
    // before it.
    EXPECT_FALSE(contains(on_terminal("short.raw").out_lines.at(0), "encoding"));
    // With no terminal, the long input gives only the summary line.
    const CommandResult not_terminal = run(ENCODE + " -r " + quoted(work / "long.raw") + " " + quoted(work / "out.q"));
    ASSERT_EQ(not_terminal.err_lines.size(), 1u);
    EXPECT_TRUE(contains(not_terminal.err_lines[0], "long.raw: 600 frames")) << not_terminal.err_lines[0];
}

TEST_F(ToolCommand, HelpAndVersionGoToStandardOutputAndWrongUsageFails) {
    for (const std::string& tool : {ENCODE, FRAMES, DECODE}) {
        for (const char* option : {" -h", " --help"}) {
            // Help is a successful request, so it must go to standard output and exit 0.
            const CommandResult help = run(tool + option);
            EXPECT_EQ(help.status, 0) << tool << option;
            ASSERT_FALSE(help.out_lines.empty()) << tool << option;
            EXPECT_TRUE(starts_with(help.out_lines[0], "usage: ")) << help.out_lines[0];
            EXPECT_TRUE(help.err_lines.empty()) << tool << option;
        }
        const CommandResult version = run(tool + " --version");
        EXPECT_EQ(version.status, 0);
        ASSERT_EQ(version.out_lines.size(), 1u);
        // Only the " (quellmark) " part is fixed, which leaves the version text itself unchecked.
        EXPECT_TRUE(contains(version.out_lines[0], " (quellmark) ")) << version.out_lines[0];
    }
    const struct {
        std::string command;
        const char* first_line;  // part of it
    } wrong[] = {
        {ENCODE, "usage: "},
        {ENCODE + " a", "usage: "},
        {ENCODE + " a b c", "usage: "},
        {ENCODE + " -x a b", "unknown option -x"},
        {ENCODE + " --bogus a b", "unknown option --bogus"},
        {ENCODE + " a b -c", "option -c needs an argument"},
        {ENCODE + " -c 0 a b", "--channel takes a channel number (1 is the first), not '0'"},
        {ENCODE + " -c 1x a b", "not '1x'"},
        {ENCODE + " -f mp3 a b", "--format takes raw or g192, not 'mp3'"},
        {ENCODE + " -r -c 1 a b", "--raw input has one"},
        {FRAMES, "usage: "},
        {FRAMES + " a b", "usage: "},
        {FRAMES + " -f g192 a", "--format is the format of the output that -o names"},
        {FRAMES + " -o out -f wav a", "--format takes raw or g192, not 'wav'"},
        {DECODE, "usage: "},
        {DECODE + " a", "usage: "},
        {DECODE + " -f wav a b", "--format takes raw or g192, not 'wav'"},
        {DECODE + " --bogus a b", "unknown option --bogus"},
    };
    // Every wrong usage exits 1, prints nothing on standard output, and its first error line names
    // the problem.
    for (const auto& w : wrong) {
        const CommandResult result = run(w.command);
        EXPECT_EQ(result.status, 1) << w.command;
        EXPECT_TRUE(result.out_lines.empty()) << w.command;
        ASSERT_FALSE(result.err_lines.empty()) << w.command;
        EXPECT_TRUE(contains(result.err_lines[0], w.first_line)) << result.err_lines[0];
    }
}

// --- quellmark-frames ---

TEST_F(ToolCommand, FramesSummarizesEveryFrameOfTheEncodersOutput) {
    // One silent and three noise frames, hence four summary lines.
    write_file(work / "frames.q", encoded_in_process(sample_bytes(1, 3)));
    // The same stream is given once as a path and once on standard input through "-".
    for (const std::string& source : {quoted(work / "frames.q"), "- <" + quoted(work / "frames.q")}) {
        const CommandResult result = run(FRAMES + " " + source);
        EXPECT_EQ(result.status, 0) << source;
        EXPECT_TRUE(result.err_lines.empty()) << source;
        ASSERT_EQ(result.out_lines.size(), 4u) << source;
        // Frame 0 is silent, so its figures are fixed and checked in full. The noise frames'
        // figures are only checked by their prefix.
        EXPECT_EQ(result.out_lines[0], "frame 0: power bits 70, categorization 0, region bits 280, fill bits 605");
        EXPECT_TRUE(starts_with(result.out_lines[3], "frame 3: power bits ")) << result.out_lines[3];
    }
}

// Raw frames to G.192 by the encoder, read back by quellmark-frames as the same frames,
// and converted both ways byte for byte.
TEST_F(ToolCommand, G192RoundTripKeepsEveryFrame) {
    const Bytes input = sample_bytes(1, 4);
    const Bytes raw = encoded_in_process(input);
    write_file(work / "in.raw", input);
    EXPECT_EQ(run(ENCODE + " -q -r " + quoted(work / "in.raw") + " " + quoted(work / "out.raw")).status, 0);
    EXPECT_EQ(run(ENCODE + " -q -r -f g192 " + quoted(work / "in.raw") + " " + quoted(work / "out.g192")).status, 0);
    // The tool's raw and G.192 outputs must first equal the in-process reference; only then is
    // reading them back a fair comparison.
    ASSERT_EQ(read_file(work / "out.raw"), raw);
    ASSERT_EQ(read_file(work / "out.g192"), g192_of(raw));

    const CommandResult from_raw = run(FRAMES + " " + quoted(work / "out.raw"));
    const CommandResult from_g192 = run(FRAMES + " " + quoted(work / "out.g192"));
    EXPECT_EQ(from_g192.status, 0);
    EXPECT_TRUE(from_g192.err_lines.empty());
    EXPECT_EQ(from_g192.out_lines.size(), 5u);
    // Frames read from either container must summarise identically.
    EXPECT_EQ(from_g192.out_lines, from_raw.out_lines);

    // Converts both ways, and each result must equal the reference bytes.
    EXPECT_EQ(run(FRAMES + " -o " + quoted(work / "back.raw") + " " + quoted(work / "out.g192")).status, 0);
    EXPECT_EQ(read_file(work / "back.raw"), raw);
    EXPECT_EQ(run(FRAMES + " -f g192 -o " + quoted(work / "back.g192") + " " + quoted(work / "out.raw")).status, 0);
    EXPECT_EQ(read_file(work / "back.g192"), g192_of(raw));

    // -o -: the frames take the place of the frame lines on standard output.
    const CommandResult piped =
        run("(" + FRAMES + " -o - - <" + quoted(work / "out.g192") + " >" + quoted(work / "piped.raw") + ")");
    // With -o -, standard output carries the converted frames instead of summary lines.
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(read_file(work / "piped.raw"), raw);
}

TEST_F(ToolCommand, FramesNamesTheFrameAndBitThatDoNotParse) {
    Bytes frames = encoded_in_process(sample_bytes(3, 0));
    // Byte 239 is the last of frame 1, and its lowest bit is the frame's last bit, number 959
    // counting from 0. Flipping it turns the final fill bit from 1 to 0, as the expected message
    // says.
    frames[2 * FRAME_BYTES - 1] ^= 0x01;  // the last fill bit of frame 1
    write_file(work / "frames.q", frames);
    const CommandResult bad = run(FRAMES + " -o " + quoted(work / "converted.q") + " " + quoted(work / "frames.q"));
    EXPECT_EQ(bad.status, 1);
    ASSERT_EQ(bad.err_lines.size(), 2u);
    EXPECT_TRUE(contains(bad.err_lines[0], "frame 1, bit 959: fill bit 959 is 0")) << bad.err_lines[0];
    EXPECT_TRUE(contains(bad.err_lines[1], "1 of 3 frames do not parse")) << bad.err_lines[1];
    // Frames 0 and 2 are still summarised, so a bad frame costs only its own line.
    EXPECT_EQ(bad.out_lines.size(), 2u);  // frames 0 and 2 are still summarized
    // One bad frame means no converted file is written at all.
    EXPECT_FALSE(fs::exists(work / "converted.q"));  // a conversion is all or nothing

    // A G.192 record flagged bad holds no frame to check.
    Bytes lost = g192_of(encoded_in_process(sample_bytes(3, 0)));
    // Record 1 starts at byte 1924, and its sync word is stored low byte first. Setting that byte
    // to 0x20 gives the sync word 0x6B20 that the message reports.
    lost[1924] = 0x20;  // sync word 0x6B20
    write_file(work / "lost.g192", lost);
    const CommandResult flagged = run(FRAMES + " " + quoted(work / "lost.g192"));
    EXPECT_EQ(flagged.status, 1);
    ASSERT_EQ(flagged.err_lines.size(), 2u);
    EXPECT_TRUE(contains(flagged.err_lines[0], "lost.g192: frame 1: flagged bad (G.192 sync word 0x6B20)"))
        << flagged.err_lines[0];
    EXPECT_TRUE(contains(flagged.err_lines[1], "1 of 3 frames do not parse")) << flagged.err_lines[1];
    EXPECT_EQ(flagged.out_lines.size(), 2u);

    // Streams that are neither whole raw frames nor G.192, and a missing file: one line.
    Bytes g192 = g192_of(encoded_in_process(sample_bytes(3, 0)));
    // Skip record 1's 4 header bytes, then 2 bytes per bit word. Writing the low byte of bit 17's
    // word makes it 0x0080, which is neither bit value.
    g192[1924 + 4 + 2 * 17] = 0x80;  // bit 17 of record 1
    write_file(work / "spoiled.g192", g192);
    // 121 bytes is one frame plus one byte, and starts with nothing like a G.192 header.
    write_file(work / "short.q", Bytes(FRAME_BYTES + 1, 0xff));
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"short.q", "short.q: 121 bytes are not a whole number of 120-byte frames"},
        {"spoiled.g192",
         "spoiled.g192: 5772 bytes are not a whole number of 120-byte frames; it starts like a G.192 stream, but "
         "record 1 holds 0x0080 for bit 17 (0x007F or 0x0081)"},
        {"absent.q", "cannot open"},
    };
    for (const auto& c : cases) {
        const CommandResult result = run(FRAMES + " " + quoted(work / c.file));
        EXPECT_EQ(result.status, 1) << c.file;
        ASSERT_EQ(result.err_lines.size(), 1u) << c.file;
        EXPECT_TRUE(contains(result.err_lines[0], c.expected)) << result.err_lines[0];
        EXPECT_TRUE(result.out_lines.empty()) << c.file;
    }
}

// --- quellmark-decode ---

std::vector<short> wav_samples(const fs::path& path, SF_INFO& info) {
    // libsndfile needs a zeroed SF_INFO, format 0 included, to open a non-raw file for reading. A
    // failed open returns no samples.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    // sf_read_short counts interleaved items, so the buffer holds frames × channels shorts.
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return samples;
}

// Decodes in process with the stream type found from the content, and without keeping the decoder
// delay. Its samples are the reference for the decode command.
std::vector<short> decoded_in_process(const Bytes& stream_bytes) {
    const quellmark_tools::DecodedAudio audio = quellmark_tools::decode_stream(
        stream_bytes.data(), quellmark_tools::classify_frame_stream(stream_bytes.data(), stream_bytes.size()),
        {false, false});
    return std::vector<short>(audio.samples.begin(), audio.samples.end());
}

// encode, then decode, through a pipe: a 32 kHz mono 16-bit WAV file as long as the
// encoded input; -r gives the same samples headerless, G.192 input the same samples.
TEST_F(ToolCommand, DecodeTurnsTheEncodersFramesBackIntoA32kHzWavFile) {
    const Bytes input = sample_bytes(1, 4);
    write_file(work / "in.raw", input);
    // Encoder and decoder are joined by a pipe, so the decoder has to work from an unseekable
    // standard input.
    const CommandResult piped = run("(" + ENCODE + " -q -r " + quoted(work / "in.raw") + " - | " + DECODE + " - " +
                                    quoted(work / "out.wav") + ")");
    EXPECT_EQ(piped.status, 0);
    ASSERT_EQ(piped.err_lines.size(), 1u);
    EXPECT_TRUE(contains(piped.err_lines[0], "quellmark-decode: standard input: 5 frames, 0.10 s of audio, decoded in "))
        << piped.err_lines[0];
    SF_INFO info;
    const std::vector<short> samples = wav_samples(work / "out.wav", info);
    EXPECT_EQ(info.samplerate, 32000);
    EXPECT_EQ(info.channels, 1);
    // The output must be 16-bit PCM WAV at 32 kHz mono, whatever the input's container.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(samples.size(), 5u * 640);
    const Bytes frames = encoded_in_process(input);
    EXPECT_EQ(samples, decoded_in_process(frames));

    write_file(work / "frames.q", frames);
    write_file(work / "frames.g192", g192_of(frames));
    // -r writes the same samples without a header, read back here as little-endian shorts.
    EXPECT_EQ(run(DECODE + " -q -r " + quoted(work / "frames.q") + " " + quoted(work / "out.raw")).status, 0);
    EXPECT_EQ(shorts_of(read_file(work / "out.raw")), samples);
    const CommandResult g192 = run(DECODE + " " + quoted(work / "frames.g192") + " " + quoted(work / "g192.wav"));
    EXPECT_EQ(g192.status, 0);
    ASSERT_EQ(g192.err_lines.size(), 1u);
    // G.192 is recognised by its content and named in the summary.
    EXPECT_TRUE(contains(g192.err_lines[0], "frames.g192: 5 frames (G.192), 0.10 s of audio")) << g192.err_lines[0];
    EXPECT_EQ(wav_samples(work / "g192.wav", info), samples);
}

// Lost frames are no failure: they are concealed and counted, even with -q.
TEST_F(ToolCommand, DecodeConcealsFramesThatCannotBeDecodedAndSaysHowMany) {
    Bytes frames = encoded_in_process(sample_bytes(1, 4));
    Bytes g192 = g192_of(frames);
    g192[1924] = 0x20;  // record 1 flagged bad
    // Two separate streams with one bad frame each: the G.192 copy carries the error flag, and in
    // the raw copy frame 2 is all zeros and does not parse.
    std::fill(frames.begin() + 2 * FRAME_BYTES, frames.begin() + 3 * FRAME_BYTES, 0);  // frame 2 does not parse
    write_file(work / "frames.q", frames);
    write_file(work / "frames.g192", g192);

    const CommandResult raw = run(DECODE + " -q " + quoted(work / "frames.q") + " " + quoted(work / "raw.wav"));
    EXPECT_EQ(raw.status, 0);
    // -q does not hide the count of concealed frames, and concealment still exits 0.
    EXPECT_EQ(raw.err_lines, std::vector<std::string>{"quellmark-decode: " + (work / "frames.q").string() +
                                                      ": 1 of 5 frames concealed"});
    SF_INFO info;
    // A concealed frame still yields 640 samples, so the length matches the input.
    EXPECT_EQ(wav_samples(work / "raw.wav", info).size(), 5u * 640);

    const CommandResult flagged = run(DECODE + " -q " + quoted(work / "frames.g192") + " " + quoted(work / "g192.wav"));
    EXPECT_EQ(flagged.status, 0);
    ASSERT_EQ(flagged.err_lines.size(), 1u);
    EXPECT_TRUE(contains(flagged.err_lines[0], "frames.g192: 1 of 5 frames concealed (1 flagged bad)"))
        << flagged.err_lines[0];
    EXPECT_EQ(wav_samples(work / "g192.wav", info), decoded_in_process(g192));
}

// -f names IN's format: a G.192 stream with a damaged word, which by content is neither
// G.192 nor whole raw frames, decodes with that record concealed; a size that is not whole
// records is refused.
TEST_F(ToolCommand, DecodeReadsTheFormatItIsToldAndConcealsDamagedRecords) {
    const Bytes frames = encoded_in_process(sample_bytes(1, 4));
    Bytes damaged = g192_of(frames);
    // Record 3 starts at 3 × 1924. Its header is two words, so bit 17 is word 2 + 17. 0x80 makes
    // that word 0x0080, which is neither bit word.
    damaged[3 * 1924 + 2 * (2 + 17)] = 0x80;  // record 3, bit 17: neither bit word
    write_file(work / "damaged.g192", damaged);
    write_file(work / "frames.q", frames);

    const CommandResult by_content =
        run(DECODE + " -q " + quoted(work / "damaged.g192") + " " + quoted(work / "content.wav"));
    // Classified by content, the damaged stream is neither format. The decoder refuses it and
    // creates no output.
    EXPECT_EQ(by_content.status, 1);
    EXPECT_FALSE(fs::exists(work / "content.wav"));

    const CommandResult told =
        run(DECODE + " -q -f g192 " + quoted(work / "damaged.g192") + " " + quoted(work / "told.wav"));
    EXPECT_EQ(told.status, 0);
    ASSERT_EQ(told.err_lines.size(), 1u);
    EXPECT_TRUE(contains(told.err_lines[0], "damaged.g192: 1 of 5 frames concealed")) << told.err_lines[0];
    SF_INFO info;
    const std::vector<short> samples = wav_samples(work / "told.wav", info);
    ASSERT_EQ(samples.size(), 5u * 640);
    // Output frames 0 and 1 overlap records 0 to 2 only: as they would be undamaged.
    const std::vector<short> undamaged = decoded_in_process(frames);
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 2 * 640, undamaged.begin()));
    // The damaged record must still change the output later on, or the concealment would not have
    // been exercised.
    EXPECT_FALSE(std::equal(samples.begin(), samples.end(), undamaged.begin()));

    const CommandResult raw_told = run(DECODE + " -q -f raw " + quoted(work / "frames.q") + " " + quoted(work / "raw.wav"));
    EXPECT_EQ(raw_told.status, 0);
    // -f raw must give exactly the samples of the automatic classification.
    EXPECT_EQ(wav_samples(work / "raw.wav", info), undamaged);

    // frames.q is 5 × 120 = 600 bytes, not a multiple of 1924, so forcing G.192 is refused and
    // creates no file.
    const CommandResult partial = run(DECODE + " -f g192 " + quoted(work / "frames.q") + " " + quoted(work / "p.wav"));
    EXPECT_EQ(partial.status, 1);
    ASSERT_EQ(partial.err_lines.size(), 1u);
    EXPECT_TRUE(contains(partial.err_lines[0], "600 bytes are not a whole number of 1924-byte G.192 records"))
        << partial.err_lines[0];
    EXPECT_FALSE(fs::exists(work / "p.wav"));
}

TEST_F(ToolCommand, DecodeRejectsWhatIsNotFramesAndLeavesNothingBehind) {
    // Three frames, 360 bytes. Dropping the last byte gives the 359 in the partial-frame message.
    const Bytes frames = encoded_in_process(sample_bytes(1, 2));
    Bytes spoiled = g192_of(frames);
    // 3 × 1924 − 1 = 5771 bytes: the start still looks like G.192, but the size is no whole number
    // of records.
    spoiled.pop_back();
    const struct {
        const char* name;
        const char* in;
        const char* out;
        const char* expected;  // part of the one error line
    } cases[] = {
        {"missing input", "absent.q", "out.wav", "cannot open"},
        {"empty input", "empty.q", "out.wav", "empty.q: no frames (empty input)"},
        {"partial frame", "partial.q", "out.wav", "partial.q: 359 bytes are not a whole number of 120-byte frames"},
        {"broken G.192", "spoiled.g192", "out.wav",
         "spoiled.g192: 5771 bytes are not a whole number of 120-byte frames; it starts like a G.192 stream, but its "
         "5771 bytes are not a whole number of 1924-byte records"},
        {"output folder missing", "frames.q", "missing/out.wav", "cannot create"},
        {"existing output kept on bad input", "partial.q", "kept.wav", "not a whole number"},
    };
    // As in the encode test, work is rebuilt for every case and then listed, so a failing decode
    // must leave it exactly as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directory(work);
        write_file(work / "frames.q", frames);
        write_file(work / "empty.q", Bytes{});
        write_file(work / "partial.q", Bytes(frames.begin(), frames.end() - 1));
        write_file(work / "spoiled.g192", spoiled);
        // kept.wav already holds "old", so a decode that fails must not replace or truncate an
        // existing output.
        write_file(work / "kept.wav", Bytes{'o', 'l', 'd'});
        const std::set<std::string> before = listing();

        const CommandResult result = run(DECODE + " " + quoted(work / c.in) + " " + quoted(work / c.out));
        EXPECT_EQ(result.status, 1);
        ASSERT_EQ(result.err_lines.size(), 1u);
        EXPECT_TRUE(starts_with(result.err_lines[0], "quellmark-decode: ")) << result.err_lines[0];
        EXPECT_TRUE(contains(result.err_lines[0], c.expected)) << result.err_lines[0];
        EXPECT_TRUE(result.out_lines.empty());
        EXPECT_EQ(listing(), before);
    }
}

}  // namespace
