/*
 * Decodes an audio file with libsndfile into signed 16-bit mono samples at the encoder rate, and
 * makes 16-bit mono WAV bytes in memory. Regular files are opened by descriptor. Standard input,
 * pipes and devices are first read whole and then served to libsndfile through memory callbacks.
 * read_audio_file takes one channel or the mean of all of them, resamples with soxr when the
 * source rate differs from ENCODER_RATE, and caps the count at max_samples. It rejects truncated
 * input through both the frame count and libsndfile's log. wav_file_bytes writes through output
 * callbacks that let libsndfile seek back and complete the header.
 */
#include "tools/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/input_bytes.h"

namespace quellmark_tools {

namespace {

// The number of frames each sf_readf_double call asks for. It sizes the interleaved buffer
// (BLOCK_FRAMES times the channel count), the mono buffer, and, doubled, soxr's output buffer.
constexpr sf_count_t BLOCK_FRAMES = 4096;

// A sample of -1.0 .. 1.0 full scale (libsndfile's scale for every format) at 16 bits:
// scaled by 32768, rounded to the nearest integer (halves away from zero), then clipped
// to -32768 .. 32767. A 16-bit source therefore comes out exactly as it went in (its
// samples are k / 32768); louder floating-point samples clip instead of wrapping.
std::int16_t to_pcm16(double value) {
    const double scaled = std::round(value * 32768.0);
    // 1.0 scales to 32768, one past the top, and becomes 32767; -1.0 gives -32768 exactly; 0.5
    // gives 16384.
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<std::int16_t>(scaled);
}

// --- An input held in memory, for libsndfile to seek in ---

struct MemoryFile {
    // Not owned: the vector must outlive the SNDFILE opened on it, which read_audio_file ensures
    // by closing the file before its locals go.
    const std::vector<std::uint8_t>* bytes;
    sf_count_t position;
};

sf_count_t memory_length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size());
}

// SEEK_SET uses base 0. A target outside 0..size returns -1 and leaves position as it was; for
// example, size 100, position 40 and SEEK_CUR -50 give -10, which is refused.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    MemoryFile& memory = *static_cast<MemoryFile*>(user);
    const sf_count_t size = memory_length(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = memory.position;
    if (whence == SEEK_END) base = size;
    const sf_count_t target = base + offset;
    if (target < 0 || target > size) return -1;
    memory.position = target;
    return target;
}

// Copies at most what remains past position. At or beyond the end it returns 0, which libsndfile
// takes as the end of the input.
sf_count_t memory_read(void* destination, sf_count_t count, void* user) {
    MemoryFile& memory = *static_cast<MemoryFile*>(user);
    const sf_count_t left = memory_length(user) - memory.position;
    const sf_count_t taken = count < left ? count : left;
    if (taken <= 0) return 0;
    std::memcpy(destination, memory.bytes->data() + memory.position, static_cast<std::size_t>(taken));
    memory.position += taken;
    return taken;
}

// The input is opened only for reading, so writes accept nothing.
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }

// --- An output held in memory: libsndfile seeks back to complete the header ---

struct MemoryOutput {
    std::vector<std::uint8_t>* bytes;
    sf_count_t position;
};

sf_count_t output_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryOutput*>(user)->bytes->size()); }

sf_count_t output_seek(sf_count_t offset, int whence, void* user) {
    MemoryOutput& output = *static_cast<MemoryOutput*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = output.position;
    if (whence == SEEK_END) base = output_length(user);
    // Unlike the input, only a negative target is refused: a position past the end is allowed, and
    // a later write fills the gap.
    if (base + offset < 0) return -1;
    output.position = base + offset;
    return output.position;
}

sf_count_t output_read(void* destination, sf_count_t count, void* user) {
    MemoryOutput& output = *static_cast<MemoryOutput*>(user);
    const sf_count_t left = output_length(user) - output.position;
    const sf_count_t taken = count < left ? count : left;
    if (taken <= 0) return 0;
    std::memcpy(destination, output.bytes->data() + output.position, static_cast<std::size_t>(taken));
    output.position += taken;
    return taken;
}

sf_count_t output_write(const void* source, sf_count_t count, void* user) {
    MemoryOutput& output = *static_cast<MemoryOutput*>(user);
    // A write reaching past the current size grows the vector, zero-filling any gap. Overwriting
    // the header after a seek back leaves the size alone: with 44 bytes, seeking to 4 and writing
    // 4 gives end 8, so there is no resize.
    const std::size_t end = static_cast<std::size_t>(output.position + count);
    if (end > output.bytes->size()) output.bytes->resize(end);
    std::memcpy(output.bytes->data() + output.position, source, static_cast<std::size_t>(count));
    output.position += count;
    return count;
}

sf_count_t output_tell(void* user) { return static_cast<MemoryOutput*>(user)->position; }

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// libsndfile reads a file that ends before its header says up to where it ends, and
// notes the difference only in its log, as "<chunk> : <size in the header> (should be
// <size in the file>)". A sample chunk (WAV's data, AIFF's SSND) that the header makes
// longer than the file holds means the file was cut. Two exceptions: 0xFFFFFFFF (or
// more) is what a writer that cannot seek back to its header (into a pipe) leaves there,
// and one missing pad byte loses no sample. The sizes of other chunks are left alone: a
// wrong size there loses no sample either.
bool header_promises_more(SNDFILE* file, std::string& detail) {
    // The log is copied into this zeroed fixed buffer, so only what fits in 8192 bytes is scanned.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const char* line = log;
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        const std::string text = end != nullptr ? std::string(line, end) : std::string(line);
        char chunk[32] = {};
        long long promised = 0;
        long long found = 0;
        // All three fields must match; %31 bounds the chunk name to its buffer. "data : 88244
        // (should be 44100)" counts as cut. "data : 44101 (should be 44100)" passes (one pad
        // byte), and so does a promised size of 0xFFFFFFFF.
        if (std::sscanf(text.c_str(), " %31[^ :] : %lld (should be %lld)", chunk, &promised, &found) == 3 &&
            (std::strcmp(chunk, "data") == 0 || std::strcmp(chunk, "SSND") == 0) && promised > found + 1 &&
            promised < 0xFFFFFFFFLL) {
            detail = "its header gives the '" + std::string(chunk) + "' chunk " + std::to_string(promised) +
                     " bytes, the file holds " + std::to_string(found);
            return true;
        }
        // A last line with no newline ends the scan after it is checked.
        if (end == nullptr) break;
        line = end + 1;
    }
    return false;
}

// --- From the file's samples to 32 kHz ---

struct Conversion {
    // soxr handle, created only when the source rate differs from ENCODER_RATE.
    soxr_t resampler;  // null when the file is at 32 kHz already
    // soxr's output buffer; its size bounds how much one soxr_process call can produce.
    std::vector<double> resampled;
    std::vector<std::int16_t>* samples;
    // Cap on samples, checked before each batch so the output never exceeds it.
    std::size_t max_samples;
    const char* name;
};

bool append(Conversion& conversion, const double* values, std::size_t count, std::string& error) {
    // Written as a subtraction so it cannot overflow, relying on size never passing max_samples.
    // With max 1000, size 990 and count 20, 20 > 10 fails and nothing from the batch is appended.
    if (count > conversion.max_samples - conversion.samples->size()) {
        error = std::string(conversion.name) + ": more than " + std::to_string(conversion.max_samples) +
                " samples at 32 kHz, more than one encoder pass takes";
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) conversion.samples->push_back(to_pcm16(values[i]));
    return true;
}

// Passes count mono samples on (values null: the end of the input, which drains the
// resampler).
bool convert(Conversion& conversion, const double* values, std::size_t count, std::string& error) {
    // Without a resampler the drain call (null values, count 0) appends nothing.
    if (conversion.resampler == nullptr) return append(conversion, values, count, error);
    std::size_t offset = 0;
    // soxr may take only part of the input when the output buffer fills, so the call repeats from
    // offset. In drain mode it repeats until soxr has flushed its tail.
    for (;;) {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t failure =
            soxr_process(conversion.resampler, values != nullptr ? values + offset : nullptr,
                         values != nullptr ? count - offset : 0, &used, conversion.resampled.data(),
                         conversion.resampled.size(), &made);
        if (failure != nullptr) {
            error = std::string(conversion.name) + ": resampling failed: " + failure;
            return false;
        }
        if (!append(conversion, conversion.resampled.data(), made, error)) return false;
        offset += used;
        // With input, the loop stops once everything is consumed, or when a call neither takes nor
        // makes anything, which prevents looping forever. When draining, it stops at the first
        // call that makes nothing.
        if (values != nullptr ? offset >= count || (used == 0 && made == 0) : made == 0) return true;
    }
}

// Opens path for libsndfile. Standard input, pipes and devices cannot seek, which most
// formats need (FLAC among them): they are read into bytes and opened from there.
SNDFILE* open_sound(const char* path, const char* name, std::vector<std::uint8_t>& bytes, SF_VIRTUAL_IO& io,
                    MemoryFile& memory, SF_INFO& info, std::string& error) {
    // Reset because libsndfile reads format fields from info when opening for reading.
    info = SF_INFO{};
    const bool from_stdin = std::strcmp(path, "-") == 0;
    struct stat status;
    if (!from_stdin && stat(path, &status) != 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!from_stdin && S_ISDIR(status.st_mode)) {
        error = std::string("cannot read ") + path + ": " + std::strerror(EISDIR);
        return nullptr;
    }
    // The caller's bytes, io and memory stay referenced by the returned SNDFILE and must outlive
    // it.
    if (from_stdin || !S_ISREG(status.st_mode)) {
        if (!read_input_bytes(path, bytes, error)) return nullptr;
        if (bytes.empty()) {
            error = std::string(name) + ": no samples (empty input)";
            return nullptr;
        }
        memory = MemoryFile{&bytes, 0};
        io = SF_VIRTUAL_IO{memory_length, memory_seek, memory_read, memory_write, memory_tell};
        return sf_open_virtual(&io, SFM_READ, &info, &memory);
    }
    // An empty regular file is caught here to give a clearer message than libsndfile's.
    if (status.st_size == 0) {
        error = std::string(name) + ": no samples (empty file)";
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // SF_TRUE hands fd to libsndfile, so sf_close closes it.
    return sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
}

}  // namespace

// Channel 0 averages all channels, and 1..n picks one. On any failure, samples is empty and error
// is set.
bool read_audio_file(const char* path, const char* name, std::int32_t channel, std::size_t max_samples,
                     ReadProgress progress, void* progress_context, std::vector<std::int16_t>& samples,
                     AudioSource& source, std::string& error) {
    samples.clear();
    source = AudioSource{0, 0, 0};
    std::vector<std::uint8_t> bytes;
    SF_VIRTUAL_IO io;
    MemoryFile memory;
    SF_INFO info;
    SNDFILE* file = open_sound(path, name, bytes, io, memory, info, error);
    if (file == nullptr) {
        // open_sound sets error only for its own checks; an empty error means libsndfile failed to
        // open the input, and sf_error(nullptr) gives the reason.
        if (!error.empty()) return false;
        const int reason = sf_error(nullptr);
        error = std::string("cannot read ") + name + " as audio: " + sf_strerror(nullptr);
        if (reason == SF_ERR_UNRECOGNISED_FORMAT) error += " (headerless 16-bit samples at 32 kHz need --raw)";
        return false;
    }
    source.sample_rate = info.samplerate;
    source.channels = info.channels;

    // A negative frame count or SF_COUNT_MAX is treated as an unknown length.
    const bool length_known = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    bool ok = true;
    if (info.samplerate <= 0 || info.channels <= 0) {
        error = std::string(name) + ": " + std::to_string(info.samplerate) + " Hz, " +
                std::to_string(info.channels) + " channels: not audio";
        ok = false;
    } else if (channel > info.channels) {
        error = std::string(name) + " has " + std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels") +
                ": there is no channel " + std::to_string(channel);
        ok = false;
    } else if (length_known &&
               static_cast<double>(info.frames) * ENCODER_RATE / info.samplerate > static_cast<double>(max_samples)) {
        error = std::string(name) + ": more than " + std::to_string(max_samples) +
                " samples at 32 kHz, more than one encoder pass takes";
        ok = false;
    }

    Conversion conversion = {nullptr, {}, &samples, max_samples, name};
    // Skipped when the rate is invalid, so soxr is never created with a rate of 0 or less.
    if (ok && info.samplerate != ENCODER_RATE) {
        soxr_error_t failure = nullptr;
        const soxr_io_spec_t io_spec = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        conversion.resampler = soxr_create(info.samplerate, ENCODER_RATE, 1, &failure, &io_spec, &quality, nullptr);
        if (conversion.resampler == nullptr) {
            error = std::string(name) + ": cannot resample " + std::to_string(info.samplerate) + " Hz to 32 kHz: " +
                    (failure != nullptr ? failure : "unknown error");
            ok = false;
        }
        conversion.resampled.resize(2 * BLOCK_FRAMES);
    }
    if (ok && length_known) {
        // The +1 allows for the rounding of the estimate.
        samples.reserve(static_cast<std::size_t>(static_cast<double>(info.frames) * ENCODER_RATE / info.samplerate) + 1);
    }

    // When the checks failed the channel count may be 0 or negative, so the buffer is sized for
    // one channel; the loop does not run in that case.
    std::vector<double> interleaved(static_cast<std::size_t>(BLOCK_FRAMES * (ok ? info.channels : 1)));
    std::vector<double> mono(BLOCK_FRAMES);
    while (ok) {
        // Zero or fewer frames means end of input or an error; sf_error after the loop tells them
        // apart.
        const sf_count_t got = sf_readf_double(file, interleaved.data(), BLOCK_FRAMES);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const double* frame = interleaved.data() + i * info.channels;
            double value = 0.0;
            if (channel > 0) {
                // The channel is 1-based and was already checked against the channel count.
                value = frame[channel - 1];
            } else {
                for (int c = 0; c < info.channels; ++c) value += frame[c];
                value /= info.channels;
            }
            // A NaN or an infinity (only a broken floating-point file holds them) would
            // spread through the resampler's filter: it counts as silence.
            mono[static_cast<std::size_t>(i)] = std::isfinite(value) ? value : 0.0;
        }
        source.frames += got;
        ok = convert(conversion, mono.data(), static_cast<std::size_t>(got), error);
        if (progress != nullptr) {
            // Progress is given in seconds of source audio, with -1 for the total when the length
            // is unknown.
            progress(static_cast<double>(source.frames) / info.samplerate,
                     length_known ? static_cast<double>(info.frames) / info.samplerate : -1.0, progress_context);
        }
    }

    std::string detail;
    if (ok && sf_error(file) != SF_ERR_NO_ERROR) {
        error = std::string(name) + ": cannot decode: " + sf_strerror(file);
        ok = false;
    } else if (ok && length_known && source.frames < info.frames) {
        error = std::string(name) + ": cut short: it ends after " + std::to_string(source.frames) + " of the " +
                std::to_string(info.frames) + " sample frames it announces";
        ok = false;
    } else if (ok && header_promises_more(file, detail)) {
        error = std::string(name) + ": cut short: " + detail;
        ok = false;
    }
    // Flushes the resampler's tail, and only once every check has passed.
    if (ok) ok = convert(conversion, nullptr, 0, error);
    if (ok && samples.empty()) {
        error = std::string(name) + ": no samples";
        ok = false;
    }

    // Runs on every path after a successful open, and the final clear keeps partial output from
    // reaching the caller.
    if (conversion.resampler != nullptr) soxr_delete(conversion.resampler);
    sf_close(file);
    if (!ok) samples.clear();
    return ok;
}

bool wav_file_bytes(const std::vector<std::int16_t>& samples, std::int32_t rate, std::vector<std::uint8_t>& bytes,
                    std::string& error) {
    bytes.clear();
    // Two bytes per sample plus room for the header.
    bytes.reserve(2 * samples.size() + 64);
    MemoryOutput output = {&bytes, 0};
    SF_VIRTUAL_IO io = {output_length, output_seek, output_read, output_write, output_tell};
    SF_INFO info = {0, rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
    // libsndfile writes a header first and seeks back to complete it on close, which output_seek
    // and output_write support.
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &output);
    if (file == nullptr) {
        error = std::string("cannot make a WAV file: ") + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t count = static_cast<sf_count_t>(samples.size());
    // A short write counts as a failure.
    const bool written = sf_write_short(file, samples.data(), count) == count;
    if (!written) error = std::string("cannot make a WAV file: ") + sf_strerror(file);
    // The header sizes are completed here, so bytes hold a whole WAV file only after this call.
    sf_close(file);
    return written;
}

}  // namespace quellmark_tools
