/*
 * Extracts one message through the session into a string, then puts the session and its input back
 * before reporting a failure.
 */
#include "reader/select/message_bytes.h"

#include "reader/errors.h"

namespace xmbox::internal {

namespace {

int AppendTo(void *user, const void *data, size_t size) {
    static_cast<std::string *>(user)->append(static_cast<const char *>(data), size);
    return 0;
}

}  // namespace

void CopyMessageBytes(Session &session, bool paused, uint64_t local, std::string *out) {
    InputView &view = session.input();
    bool reached = view.reachedLimit();
    SaveData point{};
    if (paused) point = session.Remember();
    OutputFile bytes(WriteTarget{&AppendTo, out}, "");
    ExtractRequest request{};
    request.output = bytes.io();
    // local counts from 1 and the request from 0, so local 1 asks for number 0.
    request.messageNumber = static_cast<uint32_t>(local - 1);
    uint16_t detail = 0;
    uint16_t status = session.Extract(request, false, &detail);
    bytes.Flush();
    // The pause point is restored ahead of both throws below, so a failed copy still leaves the
    // reading where it stood.
    if (paused) session.Return(point);
    if (!reached) view.ClearReached();
    view.ThrowIfFailed();
    if (status == STATUS_NO_MEMORY) {
        throw Failure(XMBOX_MODULE_FAULT, view.name(),
                      "the module ran out of memory copying a message for the body pattern (a "
                      "line too long for its buffer)",
                      false);
    }
}

}  // namespace xmbox::internal
