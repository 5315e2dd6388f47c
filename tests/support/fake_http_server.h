#pragma once
// A scripted HTTP peer on 127.0.0.1 for tests: it accepts connections one after another on a
// port of its own and plays one script per connection from a thread of its own. Every wait
// it makes is bounded by the script's deadline and ended by the destructor, so a test whose
// client misbehaves still ends.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_http {

// One thing the server does on a connection.
struct step {
    enum class kind { send, drip, pause, reset, close, stall, read_request };
    kind what = kind::send;
    std::string bytes;  // send, drip
    int ms = 0;         // pause; drip: the pause between bytes
};

step send_bytes(std::string bytes);
// Sends the bytes one at a time, pausing ms between them.
step drip_bytes(std::string bytes, int ms);
step pause_ms(int ms);
// SO_LINGER 0 and close: the client sees a reset.
step send_reset();
// Closes at once, whatever the client has sent that was not read.
step close_now();
// Answers nothing more until the server is destroyed (or the script's deadline passes).
step stall();
// Reads until the empty line that ends the request has arrived.
step read_request();

using script = std::vector<step>;

}  // namespace fake_http

class fake_http_server {
public:
    // Plays scripts[0] on the first connection, scripts[1] on the second, and so on. A script
    // that ends without closing shuts its sending side and reads until the client closes, so
    // the client always sees a clean end of data. deadline_ms bounds each connection.
    explicit fake_http_server(std::vector<fake_http::script> scripts, int deadline_ms = 10000);
    // Plays the same script on `times` connections in turn.
    fake_http_server(fake_http::script one, int times, int deadline_ms = 10000);
    ~fake_http_server();
    fake_http_server(const fake_http_server&) = delete;
    fake_http_server& operator=(const fake_http_server&) = delete;

    uint16_t port() const { return port_; }
    // What arrived on each connection so far, in the order the connections were accepted.
    std::vector<std::string> requests() const;
    // Waits until every script has been played (or ms pass); true when they all were.
    bool wait_done(int ms);

private:
    void start();
    void run();
    void serve(int client, const fake_http::script& plan);
    const fake_http::script& plan_for(size_t index) const;

    std::vector<fake_http::script> scripts_;
    size_t connections_ = 0;  // how many to accept
    int deadline_ms_ = 10000;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written by the destructor: ends every wait of the thread
    uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable done_changed_;
    std::vector<std::string> requests_;
    bool done_ = false;
    std::thread thread_;
};
