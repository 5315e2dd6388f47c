/*
 * Stands in for the platform's socket calls by pointing platform::hooks at static functions that
 * answer from the one live fake_sockets. A test fills in scripts and tables, the code under test
 * calls through the hooks, and the fake records those calls and takes its answers from the
 * scripts. Scripts, records and the set of open sockets sit behind lock_, while the last error
 * number is kept per thread. connect, send and recv run during_call between recording and
 * answering, with lock_ released so that the callback can use the fake itself.
 */
#include "tests/support/fake_sockets.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "agent/base/state.h"
#include "platform/hooks.h"

namespace {

// The hook functions use this without a null check, so none of them may run before the constructor
// has set it or after the destructor has cleared it.
fake_sockets* current = nullptr;
// Being per thread, a so_cancel that fails on one thread leaves the number another thread is about
// to read untouched.
thread_local int32_t last_error = 0;

int32_t fail(int32_t error) {
    last_error = error;
    return -1;
}

}  // namespace

// The hook functions: plain functions that forward to the one live fake.
struct fake_socket_calls {
    static int32_t socket(int32_t domain, int32_t type, int32_t protocol) {
        fake_sockets& f = *current;
        std::lock_guard guard(f.lock_);
        f.socket_args_ = {domain, type, protocol};
        if (f.socket_error_ != 0) {
            const int32_t error = f.socket_error_;
            // A scripted socket error is used up by one call, unlike connect_error_, which stays
            // until it is scripted anew.
            f.socket_error_ = 0;
            return fail(error);
        }
        ++f.sockets_created_;
        const int32_t s = f.next_socket_++;
        f.open_.insert(s);
        return s;
    }

    static int32_t connect(int32_t s, const sockaddr_in* addr, int32_t len) {
        fake_sockets& f = *current;
        {
            // This lock covers the recording only and ends with the block. std::mutex is not
            // recursive, so holding it through during_call would deadlock a callback that calls
            // so_cancel or reads a record.
            std::lock_guard guard(f.lock_);
            f.connect_watch_.push_back(platform_watch());
            f.last_address_pointer_ = addr;
            f.last_address_length_ = len;
            if (addr != nullptr)
                std::memcpy(&f.last_address_, addr, sizeof f.last_address_);
        }
        run_during_call(f);
        std::lock_guard guard(f.lock_);
        // The socket is checked after the callback, so a cancel or close made there takes effect
        // on this very call.
        if (const int32_t error = f.check_call(s); error != 0)
            return fail(error);
        if (f.connect_error_ != 0)
            return fail(f.connect_error_);
        return 0;
    }

    static int32_t send(int32_t s, const char* data, int32_t len, int32_t /*flags*/) {
        fake_sockets& f = *current;
        {
            std::lock_guard guard(f.lock_);
            f.send_watch_.push_back(platform_watch());
        }
        run_during_call(f);
        std::lock_guard guard(f.lock_);
        if (const int32_t error = f.check_call(s); error != 0)
            return fail(error);
        int32_t accepted = len;
        // With counts {3, -1}, sending "hello" three times accepts "hel" and returns 3, then fails
        // with send_error_, then accepts all five bytes as the list is used up.
        if (f.send_next_ < f.send_counts_.size()) {
            const int32_t count = f.send_counts_[f.send_next_++];
            if (count < 0)
                return fail(f.send_error_);
            accepted = std::min(count, len);
        }
        // Only accepted bytes are kept. A failed send adds no entry here though it did add one to
        // send_watch_, so the two lists can differ in length.
        f.sends_.emplace_back(data, size_t(std::max(accepted, 0)));
        return accepted;
    }

    static int32_t recv(int32_t s, unsigned char* data, int32_t len, int32_t /*flags*/) {
        fake_sockets& f = *current;
        {
            std::lock_guard guard(f.lock_);
            f.recv_watch_.push_back(platform_watch());
            // Counted before the checks, so receives that fail or report a close are included.
            ++f.recv_calls_;
        }
        run_during_call(f);
        std::lock_guard guard(f.lock_);
        if (const int32_t error = f.check_call(s); error != 0)
            return fail(error);
        if (f.recv_next_ >= f.recv_steps_.size())
            return 0;
        recv_step& step = f.recv_steps_[f.recv_next_];
        // An empty chunk is a close or an error and is used up by one receive.
        if (step.bytes.empty()) {
            ++f.recv_next_;
            return step.error == 0 ? 0 : fail(step.error);
        }
        // A 10-byte chunk read with len 4 comes out as 4, 4 and 2 bytes over three receives.
        const size_t n = std::min(step.bytes.size(), size_t(std::max(len, 0)));
        std::memcpy(data, step.bytes.data(), n);
        step.bytes.erase(0, n);  // what did not fit comes with the next receive
        // The step must be passed as soon as it is drained; left in place, its empty chunk would
        // read as a close on the next receive.
        if (step.bytes.empty())
            ++f.recv_next_;
        return int32_t(n);
    }

    static int32_t soclose(int32_t s) {
        fake_sockets& f = *current;
        std::lock_guard guard(f.lock_);
        ++f.closes_;
        // A cancel still pending goes with the socket.
        f.cancelled_.erase(s);
        if (f.open_.erase(s) == 0)
            return fail(platform::SOCENOTSOCK);
        return 0;
    }

    static int32_t so_cancel(int32_t s) {
        fake_sockets& f = *current;
        std::lock_guard guard(f.lock_);
        f.cancels_.push_back(s);
        if (f.open_.count(s) == 0)
            return fail(platform::SOCENOTSOCK);
        // The mark waits for the next check_call on this socket, so with no call under way it is
        // the following connect, send or receive that fails. Being a set, two cancels before that
        // call still break only one.
        f.cancelled_.insert(s);
        return 0;
    }

    // Successful calls do not reset the number, so it means something only after a failure.
    static int32_t sock_errno() { return last_error; }

    static const platform::host_entry* gethostbyname(const char* name) {
        fake_sockets& f = *current;
        std::lock_guard guard(f.lock_);
        f.host_lookups_.emplace_back(name != nullptr ? name : "");
        const auto found = f.hosts_.find(name != nullptr ? name : "");
        if (found == f.hosts_.end())
            return nullptr;
        // The entry outlives the call, so the returned pointer stays usable until this thread's
        // next successful lookup overwrites it.
        thread_local platform::host_entry entry;
        entry = {};
        // The length tells the full number of bytes given, while the copy below stops at the size
        // of addr. An oversized address thus reports its real length without writing past the
        // array.
        entry.addr_length = int32_t(found->second.size());
        std::copy_n(found->second.begin(), std::min(found->second.size(), entry.addr.size()),
                    entry.addr.begin());
        return &entry;
    }

    static const platform::serv_entry* getservbyname(const char* name, const char* proto) {
        fake_sockets& f = *current;
        std::lock_guard guard(f.lock_);
        const std::string n = name != nullptr ? name : "";
        const std::string p = proto != nullptr ? proto : "";
        f.service_lookups_.push_back(n + "/" + p);
        const auto found = f.services_.find({n, p});
        if (found == f.services_.end())
            return nullptr;
        thread_local platform::serv_entry entry;
        entry.port = htons(found->second);
        return &entry;
    }

private:
    // The value is read at the moment of the call, which lets a test see whether the watchdog was
    // armed around it.
    static int32_t platform_watch() { return agent.watchdog_seconds.load(); }
    static void run_during_call(fake_sockets& f) {
        if (f.during_call)
            f.during_call();
    }
};

fake_sockets::fake_sockets() {
    if (current != nullptr)
        std::abort();  // two fakes would fight over one hook table
    current = this;
    last_error = 0;
    // The member hooks_ was built before this body ran, so it has already saved the entries
    // replaced here.
    platform::hooks.socket = fake_socket_calls::socket;
    platform::hooks.connect = fake_socket_calls::connect;
    platform::hooks.send = fake_socket_calls::send;
    platform::hooks.recv = fake_socket_calls::recv;
    platform::hooks.soclose = fake_socket_calls::soclose;
    platform::hooks.so_cancel = fake_socket_calls::so_cancel;
    platform::hooks.sock_errno = fake_socket_calls::sock_errno;
    platform::hooks.gethostbyname = fake_socket_calls::gethostbyname;
    platform::hooks.getservbyname = fake_socket_calls::getservbyname;
}

fake_sockets::~fake_sockets() {
    // After this body the member hooks_ is destroyed and puts the saved entries back.
    current = nullptr;
}

// The caller must hold lock_. Erasing the mark means one cancel breaks one call; the socket itself
// stays open, and the next call on it goes through.
int32_t fake_sockets::check_call(int32_t s) {
    if (open_.count(s) == 0)
        return platform::SOCENOTSOCK;
    if (cancelled_.erase(s) != 0)
        return platform::SOCEINTR;
    return 0;
}

// Numbers come from the same counter as socket(), starting at 7 and not reused after a close.
// sockets_created_ is left alone, so it counts only what the code under test opened.
int32_t fake_sockets::open() {
    std::lock_guard guard(lock_);
    const int32_t s = next_socket_++;
    open_.insert(s);
    return s;
}

void fake_sockets::script_socket(int32_t error) {
    std::lock_guard guard(lock_);
    socket_error_ = error;
}

void fake_sockets::script_connect(int32_t error) {
    std::lock_guard guard(lock_);
    connect_error_ = error;
}

void fake_sockets::script_sends(std::vector<int32_t> counts, int32_t error) {
    std::lock_guard guard(lock_);
    send_counts_ = std::move(counts);
    // Starting again at the front matters when an earlier list was only partly used.
    send_next_ = 0;
    send_error_ = error;
}

void fake_sockets::script_recvs(std::vector<recv_step> steps) {
    std::lock_guard guard(lock_);
    recv_steps_ = std::move(steps);
    recv_next_ = 0;
}

void fake_sockets::add_host(const std::string& name, std::vector<unsigned char> address) {
    std::lock_guard guard(lock_);
    hosts_[name] = std::move(address);
}

void fake_sockets::add_service(const std::string& name, const std::string& proto, uint16_t port) {
    std::lock_guard guard(lock_);
    services_[{name, proto}] = port;
}

// The last address and the last socket arguments are kept too; the next connect or socket call
// replaces them.
void fake_sockets::clear_records() {
    std::lock_guard guard(lock_);
    sends_.clear();
    send_watch_.clear();
    recv_watch_.clear();
    connect_watch_.clear();
    recv_calls_ = 0;
    sockets_created_ = 0;
    closes_ = 0;
    cancels_.clear();
    host_lookups_.clear();
    service_lookups_.clear();
}

// No lock is needed, as the number belongs to the calling thread.
void fake_sockets::set_errno(int32_t error) {
    last_error = error;
}

std::string fake_sockets::sent() const {
    std::lock_guard guard(lock_);
    std::string all;
    for (const std::string& piece : sends_) all += piece;
    return all;
}

std::vector<std::string> fake_sockets::sends() const {
    std::lock_guard guard(lock_);
    return sends_;
}

std::vector<int32_t> fake_sockets::send_watch() const {
    std::lock_guard guard(lock_);
    return send_watch_;
}

std::vector<int32_t> fake_sockets::recv_watch() const {
    std::lock_guard guard(lock_);
    return recv_watch_;
}

std::vector<int32_t> fake_sockets::connect_watch() const {
    std::lock_guard guard(lock_);
    return connect_watch_;
}

int fake_sockets::recv_calls() const {
    std::lock_guard guard(lock_);
    return recv_calls_;
}

int fake_sockets::sockets_created() const {
    std::lock_guard guard(lock_);
    return sockets_created_;
}

std::array<int32_t, 3> fake_sockets::last_socket_args() const {
    std::lock_guard guard(lock_);
    return socket_args_;
}

int fake_sockets::closes() const {
    std::lock_guard guard(lock_);
    return closes_;
}

std::vector<int32_t> fake_sockets::cancels() const {
    std::lock_guard guard(lock_);
    return cancels_;
}

bool fake_sockets::is_open(int32_t s) const {
    std::lock_guard guard(lock_);
    return open_.count(s) != 0;
}

std::vector<std::string> fake_sockets::host_lookups() const {
    std::lock_guard guard(lock_);
    return host_lookups_;
}

std::vector<std::string> fake_sockets::service_lookups() const {
    std::lock_guard guard(lock_);
    return service_lookups_;
}

sockaddr_in fake_sockets::last_address() const {
    std::lock_guard guard(lock_);
    return last_address_;
}

// Good for comparing addresses only: the record it points to belongs to the caller of connect and
// may be gone by now, whereas last_address() returns a copy.
const sockaddr_in* fake_sockets::last_address_pointer() const {
    std::lock_guard guard(lock_);
    return last_address_pointer_;
}

int32_t fake_sockets::last_address_length() const {
    std::lock_guard guard(lock_);
    return last_address_length_;
}
