// Win32 backend of the buffered file streams: the C runtime's streams,
// opened by their wide (UTF-16) names, with 64-bit positions. A text stream
// is the runtime's text mode: each line feed is written as CR LF.
#include "platform/file_stream.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>

#include <io.h>

namespace tavrin::platform {

// Wraps a C runtime stream together with the error number of its last noted failure, which
// fileLastErrorNumber hands out later. Streams from fileOpen live on the heap until fileClose
// frees them, while standard output is one static object that is only flushed. Apart from
// fileOpen, fileClose and fileLastErrorNumber, the functions use the stream pointer without a null
// check.
struct FileStream {
    FILE* file;
    bool isStandardOutput;
    int lastError;
};

namespace {

FileStream standardOutput{stdout, true, 0};

// Must run before any other runtime call that could overwrite errno.
void noteError(FileStream* stream) { stream->lastError = errno; }

}  // namespace

FileStream* fileOpen(const wchar_t* path, FileMode mode) {
    if (path == nullptr || path[0] == L'\0') return nullptr;
    const wchar_t* how = mode == FileMode::ReadBinary ? L"rb" : mode == FileMode::WriteBinary ? L"wb" : L"wt";
    // Allocated before the file is opened, so running out of memory neither leaks an open file nor
    // truncates an existing one.
    FileStream* stream = new (std::nothrow) FileStream{nullptr, false, 0};
    if (stream == nullptr) return nullptr;
    stream->file = _wfopen(path, how);
    if (stream->file == nullptr) {
        delete stream;
        return nullptr;
    }
    return stream;
}

FileStream* fileStandardOutput() { return &standardOutput; }

bool fileClose(FileStream* stream) {
    if (stream == nullptr) return false;
    if (stream->isStandardOutput) return std::fflush(stream->file) == 0;
    // The stream is freed even when closing fails, so the pointer is dead after either result.
    // False can mean that buffered data was not written.
    bool closed = std::fclose(stream->file) == 0;
    delete stream;
    return closed;
}

IoResult fileRead(FileStream* stream, void* buffer, size_t size) {
    // Cleared so that a number left by an earlier call is not taken for this read's error.
    errno = 0;
    size_t got = std::fread(buffer, 1, size, stream->file);
    if (got == size) return IoResult::Ok;
    if (std::ferror(stream->file)) {
        noteError(stream);
        // Without this the error mark would stick, and a later short read at the end of the file
        // would be reported as an error.
        std::clearerr(stream->file);
        return IoResult::Error;
    }
    // A short read leaves its bytes in the buffer, but their number is not reported.
    stream->lastError = 0;
    return IoResult::EndOfFile;
}

size_t fileReadLine(FileStream* stream, char* buffer, size_t capacity) {
    if (capacity == 0) return 0;
    buffer[0] = 0;
    if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;
    if (std::fgets(buffer, static_cast<int>(capacity), stream->file) == nullptr) {
        if (std::ferror(stream->file)) noteError(stream);
        buffer[0] = 0;
        return 0;
    }
    // fgets gives no count, so the length is measured up to the first zero byte; a line containing
    // one appears shorter than what was consumed.
    size_t length = 0;
    while (length + 1 < capacity && buffer[length] != 0) ++length;
    return length;
}

bool fileWrite(FileStream* stream, const void* buffer, size_t size) {
    if (std::fwrite(buffer, 1, size, stream->file) == size) return true;
    noteError(stream);
    return false;
}

bool filePrint(FileStream* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int written = std::vfprintf(stream->file, format, arguments);
    va_end(arguments);
    if (written >= 0) return true;
    noteError(stream);
    return false;
}

bool fileSeekRelative(FileStream* stream, int64_t offset) {
    if (_fseeki64(stream->file, offset, SEEK_CUR) == 0) return true;
    noteError(stream);
    return false;
}

bool fileSeekAbsolute(FileStream* stream, uint64_t position) {
    // Larger positions would turn negative in the conversion. This refusal leaves lastError as it
    // was.
    if (position > static_cast<uint64_t>(INT64_MAX)) return false;
    if (_fseeki64(stream->file, static_cast<int64_t>(position), SEEK_SET) == 0) return true;
    noteError(stream);
    return false;
}

int64_t fileTell(FileStream* stream) {
    const int64_t position = _ftelli64(stream->file);
    if (position < 0) noteError(stream);
    return position < 0 ? -1 : position;
}

int64_t fileSize(FileStream* stream) {
    // Asks the descriptor, so bytes still waiting in the stream's write buffer are not counted.
    const int64_t size = _filelengthi64(_fileno(stream->file));
    if (size < 0) {
        noteError(stream);
        return -1;
    }
    return size;
}

bool fileAtEnd(FileStream* stream) {
    if (std::feof(stream->file)) return true;
    // The end mark is set only once a read runs past the end. After reading exactly 10 bytes of a
    // 10-byte file it is still clear, and comparing position with size finds the end.
    int64_t position = fileTell(stream);
    int64_t size = fileSize(stream);
    return position >= 0 && size >= 0 && position >= size;
}

int fileLastErrorNumber(FileStream* stream) { return stream->lastError; }

}  // namespace tavrin::platform
