// POSIX backend of the buffered file streams: stdio with 64-bit positions,
// names converted from wide characters to UTF-8.
#include "platform/file_stream.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

namespace tavrin::platform {

// Serves the same stream calls from a stdio FILE or from a block of memory that belongs to the
// caller. Calls that read, write or position a stream test overMemory first, and the memory branch
// imitates what stdio would do, down to the end-of-file flag. Failed operations leave an errno
// value in lastError, which stays there until a later call replaces it. Opening allocates the
// FileStream and fileClose frees it, except for the one static stream over stdout.
struct FileStream {
    FILE* file;  // null for a stream over memory
    bool isStandardOutput;
    int lastError;
    // A stream over memory: its bytes, its position (may lie past the end, as
    // a file's may) and the flag a read that met the end sets.
    const uint8_t* memory = nullptr;
    uint64_t memorySize = 0;
    uint64_t position = 0;
    bool memoryAtEnd = false;
};

namespace {

// UTF-8 form of a wide name; wchar_t holds UTF-32 here (UTF-16 pairs are
// combined as well, for names that were built on a 16-bit wchar_t system).
// False for an empty name or one with a code point that cannot be encoded.
bool toUtf8(const wchar_t* wide, std::string& out) {
    out.clear();
    for (const wchar_t* p = wide; *p != 0; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        // Looking at p[1] stays inside the string, since *p is not the terminator and p[1] can at
        // worst be it.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which
            // then takes the four-byte form.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte holds the high bits and each following byte six more: U+00E9 becomes
            // C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // A surrogate that gets here had no partner, and UTF-8 has no form for it.
            if (c >= 0xD800 && c <= 0xDFFF) return false;
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            return false;
        }
    }
    return !out.empty();
}

FileStream standardOutput{stdout, true, 0};

void noteError(FileStream* stream) { stream->lastError = errno; }

bool overMemory(const FileStream* stream) { return stream->file == nullptr && !stream->isStandardOutput; }

// Testing the position first keeps the unsigned subtraction from wrapping when a seek went past
// the end; nothing is left there.
uint64_t memoryLeft(const FileStream* stream) {
    return stream->position < stream->memorySize ? stream->memorySize - stream->position : 0;
}

// A seek of a stream over memory: any position from 0 on, as for a file.
bool memorySeek(FileStream* stream, int64_t position) {
    if (position < 0) {
        stream->lastError = EINVAL;
        return false;
    }
    stream->position = static_cast<uint64_t>(position);
    // As with fseek, moving drops the end-of-file flag, so fileAtEnd judges by the position again.
    stream->memoryAtEnd = false;
    return true;
}

}  // namespace

FileStream* fileOpen(const wchar_t* path, FileMode mode) {
    if (path == nullptr) return nullptr;
    std::string name;
    // Growing the string may throw; running out of memory becomes a null result like any other
    // failure to open.
    try {
        if (!toUtf8(path, name)) return nullptr;
    } catch (...) {
        return nullptr;
    }
    const char* how = mode == FileMode::ReadBinary ? "rb" : mode == FileMode::WriteBinary ? "wb" : "w";
    // Allocated before the file is opened, so a failed allocation leaves no open FILE behind and,
    // when writing, truncates nothing.
    FileStream* stream = new (std::nothrow) FileStream{nullptr, false, 0};
    if (stream == nullptr) return nullptr;
    stream->file = std::fopen(name.c_str(), how);
    if (stream->file == nullptr) {
        delete stream;
        return nullptr;
    }
    return stream;
}

FileStream* fileOpenMemory(const void* bytes, size_t size) {
    FileStream* stream = new (std::nothrow) FileStream{nullptr, false, 0};
    if (stream == nullptr) return nullptr;
    stream->memory = static_cast<const uint8_t*>(bytes);
    // Null bytes make an empty stream whatever size was passed, so no read can reach the null
    // pointer.
    stream->memorySize = bytes == nullptr ? 0 : size;
    return stream;
}

FileStream* fileStandardOutput() { return &standardOutput; }

bool fileClose(FileStream* stream) {
    if (stream == nullptr) return false;
    if (stream->isStandardOutput) return std::fflush(stream->file) == 0;
    if (overMemory(stream)) {
        delete stream;
        return true;
    }
    // fclose writes out what is still buffered, so false can mean that the last data was lost. The
    // FILE is gone in either case.
    bool closed = std::fclose(stream->file) == 0;
    delete stream;
    return closed;
}

IoResult fileRead(FileStream* stream, void* buffer, size_t size) {
    if (overMemory(stream)) {
        // With 10 bytes and the position at 8, a read of 4 copies 2, moves to 10 and reports
        // EndOfFile.
        const uint64_t got = size < memoryLeft(stream) ? size : memoryLeft(stream);
        if (got != 0) std::memcpy(buffer, stream->memory + stream->position, static_cast<size_t>(got));
        stream->position += got;
        stream->lastError = 0;
        if (got == size) return IoResult::Ok;
        stream->memoryAtEnd = true;
        return IoResult::EndOfFile;
    }
    // Cleared so that a failure which sets no errno is recorded as 0, not as some earlier call's
    // error.
    errno = 0;
    size_t got = std::fread(buffer, 1, size, stream->file);
    if (got == size) return IoResult::Ok;
    if (std::ferror(stream->file)) {
        noteError(stream);
        // The error indicator would otherwise stick and make a later short read at the end of the
        // file look like an error. noteError comes first, while errno still belongs to the read.
        std::clearerr(stream->file);
        return IoResult::Error;
    }
    stream->lastError = 0;
    return IoResult::EndOfFile;
}

size_t fileReadLine(FileStream* stream, char* buffer, size_t capacity) {
    if (capacity == 0) return 0;
    buffer[0] = 0;
    // fgets takes its size as an int, so larger capacities are cut to the greatest int.
    if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;
    if (overMemory(stream)) {
        size_t length = 0;
        // One place is kept for the terminator. A capacity of 1 gives an empty string without
        // reading or setting the end flag.
        while (length + 1 < capacity) {
            if (memoryLeft(stream) == 0) {
                stream->memoryAtEnd = true;
                break;
            }
            const char c = static_cast<char>(stream->memory[stream->position++]);
            buffer[length++] = c;
            if (c == '\n') break;
        }
        buffer[length] = 0;
        return length;
    }
    if (std::fgets(buffer, static_cast<int>(capacity), stream->file) == nullptr) {
        if (std::ferror(stream->file)) noteError(stream);
        // After a read error the contents of fgets' buffer are indeterminate, so the terminator is
        // put back.
        buffer[0] = 0;
        return 0;
    }
    size_t length = 0;
    while (length + 1 < capacity && buffer[length] != 0) ++length;
    return length;
}

bool fileWrite(FileStream* stream, const void* buffer, size_t size) {
    if (overMemory(stream)) {
        // The error a descriptor not open for writing would give.
        stream->lastError = EBADF;
        return false;
    }
    if (std::fwrite(buffer, 1, size, stream->file) == size) return true;
    noteError(stream);
    return false;
}

bool filePrint(FileStream* stream, const char* format, ...) {
    if (overMemory(stream)) {
        stream->lastError = EBADF;
        return false;
    }
    va_list arguments;
    va_start(arguments, format);
    int written = std::vfprintf(stream->file, format, arguments);
    va_end(arguments);
    if (written >= 0) return true;
    noteError(stream);
    return false;
}

bool fileSeekRelative(FileStream* stream, int64_t offset) {
    if (overMemory(stream)) {
        const int64_t from = static_cast<int64_t>(stream->position);
        // Checked before adding, as signed overflow is undefined. A negative offset needs no
        // check: from is never below 0, so the sum fits, and memorySeek refuses a negative result.
        if (offset > 0 && from > INT64_MAX - offset) {
            stream->lastError = EOVERFLOW;
            return false;
        }
        return memorySeek(stream, from + offset);
    }
    if (fseeko(stream->file, static_cast<off_t>(offset), SEEK_CUR) == 0) return true;
    noteError(stream);
    return false;
}

bool fileSeekAbsolute(FileStream* stream, uint64_t position) {
    // Both branches take signed positions; a larger value would turn negative in the cast.
    if (position > static_cast<uint64_t>(INT64_MAX)) return false;
    if (overMemory(stream)) return memorySeek(stream, static_cast<int64_t>(position));
    if (fseeko(stream->file, static_cast<off_t>(position), SEEK_SET) == 0) return true;
    noteError(stream);
    return false;
}

int64_t fileTell(FileStream* stream) {
    if (overMemory(stream)) return static_cast<int64_t>(stream->position);
    off_t position = ftello(stream->file);
    if (position < 0) noteError(stream);
    return position;
}

int64_t fileSize(FileStream* stream) {
    if (overMemory(stream)) return static_cast<int64_t>(stream->memorySize);
    struct stat status;
    // Asking the descriptor for the size avoids seeking to the end and back.
    if (fstat(fileno(stream->file), &status) != 0) {
        noteError(stream);
        return -1;
    }
    return status.st_size;
}

bool fileAtEnd(FileStream* stream) {
    if (overMemory(stream)) return stream->memoryAtEnd || stream->position >= stream->memorySize;
    if (std::feof(stream->file)) return true;
    // feof is set only once a read has tried to go past the end. After reading exactly 10 bytes of
    // a 10-byte file it is still false, but the position 10 has reached the size. If either value
    // is -1 the answer is false.
    int64_t position = fileTell(stream);
    int64_t size = fileSize(stream);
    return position >= 0 && size >= 0 && position >= size;
}

int fileLastErrorNumber(FileStream* stream) { return stream->lastError; }

}  // namespace tavrin::platform
