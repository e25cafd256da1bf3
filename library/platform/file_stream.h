// Platform seam: buffered file streams.
//
// Recordings and frame dumps go through these calls. Names are wide strings
// (the library's file names are wide at its boundary); positions are 64-bit.
// A stream is used by one thread at a time: the callers serialise on the
// handle's fileMutex.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::platform {

struct FileStream;

enum class FileMode {
    ReadBinary,   // existing file, untranslated bytes
    WriteBinary,  // created or truncated, untranslated bytes
    WriteText     // created or truncated, text
};

enum class IoResult {
    Ok,         // every byte was transferred
    EndOfFile,  // the stream met the end of the file first
    Error       // the system reported an error (see fileLastErrorNumber)
};

// Opens `path` (a wide string; converted to UTF-8 on POSIX). Null on failure.
FileStream* fileOpen(const wchar_t* path, FileMode mode);
// A read-only stream over `size` bytes at `bytes` that behaves as a
// ReadBinary stream of a file holding them (reads, lines, positions past
// the end, the end-of-file flag), without touching the file system: for
// recordings held in memory (the fuzz targets). The bytes are not copied and
// must outlive the stream; writes fail. Null when out of memory. Any thread;
// does not block; its operations never block either.
FileStream* fileOpenMemory(const void* bytes, size_t size);
// The process's standard output as a stream; never closed by fileClose.
FileStream* fileStandardOutput();
// Flushes and closes; false when the close failed. The stream is gone either
// way. Null gives false. Standard output is only flushed.
bool fileClose(FileStream* stream);

// Reads exactly `size` bytes. A short read reports EndOfFile or Error.
IoResult fileRead(FileStream* stream, void* buffer, size_t size);
// Reads one line as fgets does: at most capacity - 1 characters, stopping
// after the first line feed, always terminated. Gives the number of
// characters read (0 at the end of the file or on an error).
size_t fileReadLine(FileStream* stream, char* buffer, size_t capacity);
// Writes exactly `size` bytes; false on failure.
bool fileWrite(FileStream* stream, const void* buffer, size_t size);
// Formatted text output (printf conventions); false on failure.
bool filePrint(FileStream* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Moves by `offset` bytes from the current position (may be negative).
bool fileSeekRelative(FileStream* stream, int64_t offset);
// Moves to `position` bytes from the start.
bool fileSeekAbsolute(FileStream* stream, uint64_t position);
// The current position, or -1 when it cannot be told.
int64_t fileTell(FileStream* stream);
// The size of the file in bytes, or -1; the position is left unchanged.
int64_t fileSize(FileStream* stream);
// True when the last read met the end of the file, or the position is at or
// after its end.
bool fileAtEnd(FileStream* stream);
// The system's error number of the last failed operation on the stream, 0
// when the failure carried none.
int fileLastErrorNumber(FileStream* stream);

}  // namespace tavrin::platform
