// The exported camera commands and configuration calls, and the clock
// setting, over the command channel of command_transport.h.
//
// Every call has the same opening: a null handle gives 20 and touches
// nothing; the handle's commandMutex is taken for the whole call (the
// polling pauses included), so calls from several threads run one after
// the other; the three error details are cleared; a handle that is not
// ready gives 4. A handle without a command lock (a playback handle) has
// no camera to talk to: 12 with hostError E_FAIL, as the channel answers
// a missing control interface.
//
// Request and response buffers are at most 38 bytes and live on the
// stack, made afresh for each call.

#include "control/camera_clock.h"
#include "control/command_transport.h"
#include "control/extension_unit.h"
#include "core/device_handle.h"
#include "core/locks.h"
#include "core/result_codes.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

// Fast-poll codes: using one switches the handle to 1 ms polling for good.
constexpr uint16_t kFastPollRead = 0xFF01;
constexpr uint16_t kFastPollWriteFirst = 0xFF02;
constexpr uint16_t kFastPollWriteLast = 0xFF04;
constexpr int32_t kFastPollInterval = 1;
// The parameter word of a read request that carries none; also the filler
// of write and run requests, which define no parameter.
constexpr uint16_t kNoParameter = 0xFFFF;
constexpr uint32_t kMaxCommandBytes = 32;

void putLe16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// The command code: module OR command, cut to 16 bits.
uint16_t commandCode(int32_t module, int32_t command) {
    return static_cast<uint16_t>(static_cast<uint32_t>(module) | static_cast<uint32_t>(command));
}

// Twice the word count, kept to 16 bits.
uint16_t byteCount(int32_t words) { return static_cast<uint16_t>(static_cast<uint32_t>(words) * 2u); }

// The common opening and ending of the command calls around `body`, which
// runs with commandMutex held and says so (TAV_REQUIRES on the lambda). The
// analysis cannot match the lambda's captured handle with this function's
// own, so it does not follow this one call; the bodies themselves are checked.
template <typename Body>
TavResult withCommandChannel(TavDevice* handle, Body&& body) TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (handle == nullptr) return TAV_NULL_POINTER;
    if (handle->commandMutex == nullptr) {
        clearErrorDetails(handle);
        return failWithHostError(handle, platform::kFail);
    }
    MutexGuard guard(*handle->commandMutex);
    clearErrorDetails(handle);
    if (handle->ready == 0) return TAV_DEVICE_NOT_READY;
    return body();
}

// Command data travels as little-endian 16-bit words, whatever the host's
// byte order.
void copyWordsToWire(const uint16_t* words, uint16_t bytes, uint8_t* wire) {
    for (uint16_t i = 0; i < bytes / 2; ++i) putLe16(wire + 2 * i, words[i]);
}

void copyWordsFromWire(const uint8_t* wire, uint16_t bytes, uint16_t* words) {
    for (uint16_t i = 0; i < bytes / 2; ++i) words[i] = static_cast<uint16_t>(wire[2 * i] | wire[2 * i + 1] << 8);
}

void writeRequestHeader(uint8_t* request, uint16_t code, uint16_t count, uint16_t parameter) {
    putLe16(request + 0, code);
    putLe16(request + 2, count);
    putLe16(request + 4, parameter);
}

}  // namespace

void buildClockBlock(const TavDateTime& now, uint8_t (&block)[8]) {
    putLe16(block + 0, now.wYear);
    block[2] = static_cast<uint8_t>(now.wMonth);
    block[3] = static_cast<uint8_t>(now.wDay);
    block[4] = static_cast<uint8_t>(now.wDayOfWeek);
    block[5] = static_cast<uint8_t>(now.wHour);
    block[6] = static_cast<uint8_t>(now.wMinute);
    block[7] = static_cast<uint8_t>(now.wSecond);
}

TavResult setCameraClock(TavDevice* handle) {
    return withCommandChannel(handle, [&]() TAV_REQUIRES(handle->commandMutex) {
        TavDateTime now{};
        platform::localDateTime(&now);
        uint8_t block[kClockLength];
        buildClockBlock(now, block);
        return directControlWrite(handle, kControlClock, block, kClockLength);
    });
}

}  // namespace tavrin

using namespace tavrin;

extern "C" {

TAV_API TavResult TAV_CALL TavLib_CommandGet(TavDevice* handle, int32_t module, int32_t command,
                                             uint16_t* data, int32_t words) {
    return withCommandChannel(handle, [&]() TAV_REQUIRES(handle->commandMutex) -> TavResult {
        if (data == nullptr) return TAV_NULL_POINTER;
        const uint16_t bytes = byteCount(words);
        if (bytes > kMaxCommandBytes) return TAV_INVALID_VALUE;
        const uint16_t code = commandCode(module, command);
        bool longForm = bytes > kShortPayload;
        uint16_t parameter = kNoParameter;
        if (code == kFastPollRead) {
            longForm = true;
            handle->commandPollInterval = kFastPollInterval;
            // The caller's first word is the parameter; a caller that gave
            // no word at all has none to give.
            if (words > 0) parameter = data[0];
        }
        const uint32_t payload = longForm ? kLongPayload : kShortPayload;

        uint8_t request[kRequestHeaderLength];
        writeRequestHeader(request, code, bytes, parameter);
        uint8_t response[kStatusLength + kLongPayload] = {};
        const TavResult result =
            commandExchange(handle, kControlReadRequest, request, kRequestHeaderLength,
                            longForm ? kControlReadLong : kControlReadShort, response, kStatusLength + payload);
        if (result == TAV_OK) copyWordsFromWire(response + kStatusLength, bytes, data);
        return result;
    });
}

TAV_API TavResult TAV_CALL TavLib_CommandSet(TavDevice* handle, int32_t module, int32_t command,
                                             const uint16_t* data, int32_t words) {
    return withCommandChannel(handle, [&]() TAV_REQUIRES(handle->commandMutex) -> TavResult {
        if (data == nullptr) return TAV_NULL_POINTER;
        const uint16_t bytes = byteCount(words);
        if (bytes > kMaxCommandBytes) return TAV_INVALID_VALUE;
        const uint16_t code = commandCode(module, command);
        bool longForm = bytes > kShortPayload;
        if (code >= kFastPollWriteFirst && code <= kFastPollWriteLast) {
            longForm = true;
            handle->commandPollInterval = kFastPollInterval;
        }
        const uint32_t payload = longForm ? kLongPayload : kShortPayload;

        uint8_t request[kRequestHeaderLength + kLongPayload] = {};
        writeRequestHeader(request, code, bytes, kNoParameter);
        copyWordsToWire(data, bytes, request + kRequestHeaderLength);
        uint8_t status[kStatusLength] = {};
        return commandExchange(handle, longForm ? kControlWriteLong : kControlWriteShort, request,
                               kRequestHeaderLength + payload, kControlWriteStatus, status, kStatusLength);
    });
}

TAV_API TavResult TAV_CALL TavLib_CommandRun(TavDevice* handle, int32_t module, int32_t command) {
    return withCommandChannel(handle, [&]() TAV_REQUIRES(handle->commandMutex) -> TavResult {
        uint8_t request[kRequestHeaderLength];
        writeRequestHeader(request, commandCode(module, command), 0, kNoParameter);
        uint8_t status[kStatusLength] = {};
        return commandExchange(handle, kControlRunRequest, request, kRequestHeaderLength, kControlRunStatus,
                               status, kStatusLength);
    });
}

TAV_API TavResult TAV_CALL TavLib_GetConfig(TavDevice* handle, uint16_t* value) {
    return withCommandChannel(handle, [&]() TAV_REQUIRES(handle->commandMutex) -> TavResult {
        if (value == nullptr) return TAV_NULL_POINTER;
        uint8_t word[2] = {};
        const TavResult result = directControlRead(handle, kControlConfiguration, word, sizeof word);
        if (result == TAV_OK) *value = static_cast<uint16_t>(word[0] | word[1] << 8);
        return result;
    });
}

TAV_API TavResult TAV_CALL TavLib_SetConfig(TavDevice* handle, uint16_t value) {
    return withCommandChannel(handle, [&]() TAV_REQUIRES(handle->commandMutex) -> TavResult {
        uint8_t word[2];
        putLe16(word, value);
        return directControlWrite(handle, kControlConfiguration, word, sizeof word);
    });
}

TAV_API TavResult TAV_CALL TavLib_GetActive(TavDevice* handle, int32_t* active) {
    return withCommandChannel(handle, [&]() TAV_REQUIRES(handle->commandMutex) -> TavResult {
        if (active == nullptr) return TAV_NULL_POINTER;
        uint8_t flag = 0;
        const TavResult result = directControlRead(handle, kControlStreamActive, &flag, 1);
        if (result == TAV_OK) *active = flag;
        return result;
    });
}

}  // extern "C"
