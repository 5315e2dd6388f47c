#include "bench/soak_loop.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/base/state.h"
#include "platform/hooks.h"
#include "tests/support/etc_dir.h"
#include "tests/support/fake_http_server.h"
#include "web/transact.h"

namespace {

using namespace fake_http;

constexpr const char* echo_name = "checkip.soak.test";
constexpr const char* update_name = "update.soak.test";
constexpr int batch_size = 250;  // one server per batch, so its record of requests is freed
constexpr const char* page =
    "<html><head><title>Current IP Check</title></head><body>Current IP Address: "
    "198.51.100.23</body></html>";

// One kind of exchange: the server's script, the host asked, and what transact must give.
struct exchange_kind {
    script plan;
    bool echo;
    int32_t result;
    bool finds_address;
};

std::vector<exchange_kind> kinds() {
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string page_length = std::to_string(std::strlen(page));
    return {
        {{read_request(), send_bytes(ok + "Content-Length: 3\r\n\r\n200")}, false, 200, false},
        {{read_request(), send_bytes(chunked + "3\r\n200\r\n3\r\n OK\r\n0\r\n\r\n")},
         false,
         200,
         false},
        {{read_request(), send_bytes(ok + "\r\n304 nochg\nsecond line\n"), close_now()},
         false,
         304,
         false},
        // Cut in mid-body: the body is dropped and the status line's number (0) stands.
        {{read_request(), send_bytes(ok + "Content-Length: 100\r\n\r\n401 partial"), send_reset()},
         false,
         0,
         false},
        {{read_request(), send_bytes(chunked + "10\r\n200 part"), close_now()}, false, 0, false},
        {{read_request(), send_bytes(ok + "\r\n414 toosoon\n")}, false, 414, false},
        {{read_request(), send_reset()}, false, 0, false},
        {{read_request(), send_bytes(ok + "Content-Length: " + page_length + "\r\n\r\n" + page)},
         true,
         0,
         true},
        {{read_request(),
          send_bytes(chunked + "20\r\n" + std::string(page, 32) + "\r\n" + "0\r\n\r\n")},
         true,
         0,
         false},
        {{read_request(), send_bytes(ok + "\r\n" + page + "\n"), close_now()}, true, 0, true},
    };
}

int open_descriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1;  // the one opendir holds
}

// The heap in use. The allocator counts blocks parked in its per-thread cache as in use, and
// how full that cache is depends on the last frees; so fill it first (seven blocks of every
// cached size, taken and given back), and the figure counts the same full cache every time.
// The cached sizes are one alignment apart: 16 bytes on x86-64 but 8 on 32-bit ARM and MIPS,
// so the sizes step by 8. A 16-byte step left every other bin there to fill slowly from the
// exchanges' own frees, which read as some 2 KB of growth before it levelled off.
size_t heap_in_use() {
    constexpr int per_size = 7;
    constexpr size_t step = 8;
    constexpr size_t largest = 1032;  // the largest cached request on 64-bit targets
    std::vector<void*> blocks;
    blocks.reserve(largest / step * per_size);
    for (size_t request = step; request <= largest; request += step) {
        for (int i = 0; i < per_size; ++i) blocks.push_back(std::malloc(request));
    }
    for (void* block : blocks) std::free(block);
    blocks.clear();
    blocks.shrink_to_fit();
    return mallinfo2().uordblks;
}

// One batch of exchanges against a fresh server; returns how many gave a wrong result.
int run_batch(const std::vector<exchange_kind>& mix, const etc_dir& etc, int first, int count) {
    std::vector<script> plans;
    plans.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        plans.push_back(mix[size_t(first + i) % mix.size()].plan);
    }
    fake_http_server server(std::move(plans));
    etc.set_port(server.port());
    int wrong = 0;
    for (int i = 0; i < count; ++i) {
        const exchange_kind& kind = mix[size_t(first + i) % mix.size()];
        agent.current_ip.fill('\0');
        const int32_t result = transact(kind.echo ? echo_name : update_name,
                                        kind.echo ? "/" : "/webclient/qelperl.html?qelname=h");
        const bool found = agent.current_ip[0] != '\0';
        if (result != kind.result || found != kind.finds_address || agent.socket_handle != -1)
            ++wrong;
    }
    return wrong;
}

}  // namespace

soak_figures run_soak(int count) {
    soak_figures f;
    const std::string previous = std::filesystem::current_path().string();
    std::string folder = (std::filesystem::temp_directory_path() / "korvane-soak-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0)
        std::abort();
    // Every body line goes to the console at level 0: keep it off the terminal.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    agent.log_stream = std::fopen("KORVANE.LOG", "w");
    agent.verbose = 0;
    agent.run_flag = 1;
    if (platform::sock_init() != 0)
        std::abort();

    const std::vector<exchange_kind> mix = kinds();
    // One ETC folder for the whole run: each setenv would keep its old string for good.
    const etc_dir etc(0, {echo_name, update_name});
    f.wrong_results += run_batch(mix, etc, 0, batch_size);  // warm-up: lazy allocations settle
    f.fds_before = open_descriptors();
    f.heap_before = heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    while (f.exchanges < count) {
        f.wrong_results += run_batch(mix, etc, f.exchanges, batch_size);
        f.exchanges += batch_size;
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.fds_after = open_descriptors();
    f.heap_after = heap_in_use();

    std::fclose(agent.log_stream);
    agent.log_stream = nullptr;
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(folder, ignored);
    return f;
}

bool soak_passed(const soak_figures& f) {
    // A few hundred bytes come and go with the server thread's allocator bookkeeping; a block
    // kept by every exchange, or even by one in ten, adds far more than this over a run.
    constexpr size_t heap_slack = 1024;
    return f.wrong_results == 0 && f.fds_after <= f.fds_before &&
           f.heap_after <= f.heap_before + heap_slack;
}
