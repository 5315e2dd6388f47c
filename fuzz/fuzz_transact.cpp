// Fuzzes the reply handling of one exchange over the scripted socket layer: the input chooses
// the host (echo or update) and, receive by receive, how many bytes arrive and which, or a
// close or a failed receive. The flag byte picks the verbosity too, so trace lines and dumps
// are built as well; the log goes to a stream that drops it, at no cost of a system call.
//
// Input: one flag byte (bit 0: echo host; bits 1 to 3: verbosity 0 for 0 to 5, the agent's
// default, then 1 and 2), then records of a two-byte big-endian length and that many bytes.
// Length 0 is a close, 0xFFFF a reset (10054), 0xFFFE a failed receive (10060); other lengths
// are taken modulo 4096 plus one, the most one receive asks for. A record cut short by the
// end of the input hands over what is left. Inputs of a few KiB cannot carry the mebibyte
// that ends a long header or body stream (the tests send those); sizes announced past it
// they can.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/cycle.h"
#include "agent/base/state.h"
#include "fuzz/fuzz_setup.h"
#include "tests/support/fake_sockets.h"
#include "web/transact.h"

namespace {

// One fake for the whole run of the fuzzer: its tables are the same every time, and building
// them anew for each input cost more than the exchange.
fake_sockets* net = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    start_quiet_in_scratch();
    net = new fake_sockets;  // kept to the end: the hooks point at it
    net->add_host(echo_host, {127, 0, 0, 1});
    net->add_host(update_host, {127, 0, 0, 2});
    net->add_service("www-http", "tcp", 80);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool echo = (data[0] & 1) != 0;
    const int32_t verbose = std::max(((data[0] >> 1) & 7) - 5, 0);
    std::vector<recv_step> steps;
    steps.reserve(16);
    size_t at = 1;
    while (at < size && steps.size() < 256) {
        if (size - at < 2) {
            steps.emplace_back(std::string(1, char(data[at])));
            break;
        }
        const unsigned length = unsigned(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length == 0) {
            steps.emplace_back(int32_t{0});
        } else if (length == 0xFFFF) {
            steps.emplace_back(int32_t{10054});
        } else if (length == 0xFFFE) {
            steps.emplace_back(int32_t{10060});
        } else {
            const size_t take = std::min<size_t>(length % 4096 + 1, size - at);
            steps.emplace_back(std::string(reinterpret_cast<const char*>(data + at), take));
            at += take;
        }
    }

    net->clear_records();
    net->script_recvs(std::move(steps));
    agent.run_flag = 1;
    agent.watchdog_seconds = 0;
    agent.socket_handle = -1;
    agent.exchange_deadline_ms = 0;
    // The request is the same in every run and its traces are tested elsewhere: the log
    // takes the chosen verbosity from the first receive on, when the reply begins.
    agent.verbose = 0;
    net->during_call = [verbose] {
        if (net->recv_calls() > 0)
            agent.verbose = verbose;
    };
    agent.current_ip.fill('\0');
    static constexpr char key[] = "s3cr&t=key";
    std::copy(std::begin(key), std::end(key), agent.account_key.begin());

    (void)transact(echo ? echo_host : update_host,
                   "/webclient/qelperl.html?qelname=h&email=e&qelkey=s3cr&t=key&ipaddress=1.2.3.4");

    // Every end of an exchange that run_flag did not cut short leaves no connection open.
    if (agent.socket_handle.load() != -1 || agent.watchdog_seconds.load() != 0)
        std::abort();
    if (agent.recv_pos < 0 || agent.recv_pos > agent.recv_fill || agent.recv_fill > 4096)
        std::abort();
    return 0;
}
