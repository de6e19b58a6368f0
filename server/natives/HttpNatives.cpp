// HTTP(index, type, const url[], const data[], const callback[]): queues a script's request in the
// game server's request table (ScriptHttpRequests.h). 1 when queued, else 0.

#include <string>

#include "server/game/GameServer.h"
#include "server/natives/ScriptHttpRequests.h"
#include "server/natives/ScriptNatives.h"
#include "server/runtime/ScriptNativeArgs.h"

namespace velt {

namespace {

// Returns 0 when there is no game server, or when its request pool is not the script request table
// (the dynamic_cast gives null).
cell n_HTTP(VmInstance* vm, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    auto* requests = dynamic_cast<ScriptHttpRequests*>(TheGameServer->GetHttpRequestPool());
    if (requests == nullptr) return 0;
    // The three texts are copied into strings first, so their c_str() pointers stay valid for the
    // whole AddRequest call; params[1] (index) and params[2] (type) pass through unchanged.
    const std::string url = TextArg(vm, params[3]);
    const std::string data = TextArg(vm, params[4]);
    const std::string callback = TextArg(vm, params[5]);
    // The result is AddRequest's own 1 or 0; the calling vm is handed over so the callback runs in
    // this script.
    return requests->AddRequest(params[1], params[2], url.c_str(), data.c_str(), vm, callback.c_str());
}

// Each row pairs the script name with its function, its argument list and the result text scripts
// are documented with.
constexpr DocumentedNative kHttpNatives[] = {
    {"HTTP", n_HTTP, "index, type, const url[], const data[], const callback[]",
     "1 when the request was queued; 0 when it was refused (200 already pending, empty address, a callback "
     "name over 39 characters). type: 1 GET, 2 POST, 3 HEAD; url without a scheme (host[:port][/path]). The "
     "public callback(index, response_code, const data[]) of the calling script runs when it ends: "
     "response_code is the HTTP status (200, 404 ...) with the body in data (empty for HEAD), or, with data "
     "empty, a failure: 1 the host name did not resolve, 2 no socket, 3 the connection failed or timed out "
     "(or the port is outside 1 to 65535), 4 the request could not be sent (also a type outside 1 to 3, or "
     "an address or POST data over its limit), 5 the response exceeds 1 MiB or does not fit on the "
     "script's heap, 6 no response, or one cut off, stalled or malformed"},
};

}  // namespace

ScriptNativeRows HttpNatives() { return CountCheckedRows<kHttpNatives>(); }

}  // namespace velt
