// The sign-in's untrusted inputs: a pasted login code or address, and the request line the
// loopback listener receives from whatever connects to it.
#include "auth/login_channel.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velto;
    const auto text = fuzz::as_text(data, size);
    (void)parse_callback_input(text);
    CallbackRequest request = judge_request_line(text);
    fuzz::check(!(request.callback && request.failure), "a request is a callback or a failure");
    if (request.failure) (void)callback_failure_response(*request.failure);
    return 0;
}
