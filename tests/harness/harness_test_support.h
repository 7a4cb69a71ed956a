// Shared pieces of the harness tests: an in-memory output stream, and flavor entries
// that run cleanly or fault the way a build with a missing instruction would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A FILE* that writes into memory, for comparing whole outputs.
class CapturedStream {
public:
    CapturedStream() : file_(open_memstream(&buffer_, &size_)) {}
    ~CapturedStream() {
        std::fclose(file_);
        std::free(buffer_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// Replaces every number by '#', for texts that carry measured CPU times.
inline std::string without_numbers(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (!digit) {
            result += text[i];
        } else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
            result += '#';
        }
    }
    return result;
}

// What the test entries saw; reset by each test.
struct EntryCalls {
    int count;
    int divide_entry_count;
    const std::int16_t* samples;
    std::int32_t sample_count;
};
inline EntryCalls entry_calls;

inline void reset_entry_calls() { entry_calls = EntryCalls{0, 0, nullptr, 0}; }

inline void note_call(const std::int16_t* samples, std::int32_t count) {
    ++entry_calls.count;
    entry_calls.samples = samples;
    entry_calls.sample_count = count;
}

// Runs without fault and does (almost) nothing.
inline void steady_entry(const std::int16_t* samples, std::int32_t count) { note_call(samples, count); }

// Executes an instruction that no processor has, as a flavor built for a newer one would.
inline void illegal_instruction_entry(const std::int16_t* samples, std::int32_t count) {
    note_call(samples, count);
    asm volatile("ud2");
}

// Divides by zero in its second timed run when given two runs (its third call overall).
inline void late_divide_by_zero_entry(const std::int16_t* samples, std::int32_t count) {
    note_call(samples, count);
    if (++entry_calls.divide_entry_count != 3) return;
    std::uint32_t dividend = 1;
    const std::uint32_t divisor = 0;
    asm volatile("xorl %%edx, %%edx\n\tdivl %1" : "+a"(dividend) : "r"(divisor) : "edx", "cc");
}
