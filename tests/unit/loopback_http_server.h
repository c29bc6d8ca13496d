// A minimal HTTP/1.1 server on 127.0.0.1 for unit tests of downloads: every request gets the
// response set for its path (404 otherwise), and the paths asked are recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velto::testing_support {

class LoopbackHttpServer {
  public:
    // The status and body sent for one path; a route set without a status would answer 200.
    struct Reply {
        int status = 200;
        std::string body;
    };

    // Binding to port 0 lets the system pick a free port, which getsockname reads back. The thread
    // starts last, once fd_ and port_ are set.
    LoopbackHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0) {
            throw std::runtime_error("bind failed");
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set before the socket is shut down, so the serve loop returns when accept fails
    // instead of retrying. join waits for a reply in progress.
    ~LoopbackHttpServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Guarded by mutex_ because the serving thread reads routes_. A later call for the same path
    // replaces its reply.
    void route(const std::string& path, int status, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = Reply{status, std::move(body)};
    }
    // Runs before each reply (on the server's thread), so a test can hold the answer back
    // until something it waits for has happened.
    void before_reply(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        before_reply_ = std::move(hook);
    }
    // Returns a copy, so the caller can look at it while the server goes on appending.
    std::vector<std::string> paths_asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

  private:
    // Serves one connection at a time, and each gets one reply before it is closed, in line with
    // the Connection: close header.
    void serve() {
        while (!stop_) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                if (stop_) return;
                continue;
            }
            handle(client);
            ::close(client);
        }
    }
    void handle(int client) {
        std::string request;
        char buffer[4096];
        // Reads until the blank line that ends the headers; any request body is left unread. A
        // peer that closes first gets no reply, and its path is not recorded.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The path is the request target between the first two spaces: "GET /a.tgz HTTP/1.1" gives
        // "/a.tgz", and a query string stays part of it.
        auto first_space = request.find(' ');
        auto second_space = request.find(' ', first_space + 1);
        std::string path = request.substr(first_space + 1, second_space - first_space - 1);
        Reply reply{404, "no route"};
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.push_back(path);
            auto it = routes_.find(path);
            if (it != routes_.end()) reply = it->second;
            // The hook is copied under the lock but run outside it, so a hook that waits doesn't
            // block route or paths_asked on the test's thread.
            hook = before_reply_;
        }
        if (hook) hook();
        // The reason phrase is always X; only the status code and Content-Length vary.
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                           " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n\r\n";
        std::string out = head + reply.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE, and the loop sends
            // the rest after a partial send.
            ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it on the test's thread while the serving thread reads
    // it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards routes_, asked_ and before_reply_, which both threads touch.
    std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::vector<std::string> asked_;
    std::function<void()> before_reply_;
};

}  // namespace velto::testing_support
