/*
 * Serves one connection at a time on a worker thread, which starts in the constructor and is
 * joined in the destructor. Each request is read in full, answered with the status and body set at
 * that moment, and then added to a list that waitForRequests watches. One mutex guards the answer
 * and the list, which test and worker share. As the record follows the answer, a client may have
 * its reply before the request is listed.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the backend's tests: records each request and answers
// with a fixed status and body, or closes the connection without answering.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plumora::test {

class LocalHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string headers;
        std::string body;
    };

    LocalHttpServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The address leaves the port at 0, so the system picks a free one at bind and getsockname
        // reads it back. Parallel runs therefore do not collide.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port = ntohs(address.sin_port);
        // Started last, when the socket is listening and the port is known.
        worker = std::thread([this] { serve(); });
    }

    ~LocalHttpServer() {
        // The worker still polls the listener, so it has to end before the socket is closed. An
        // idle worker notices the flag within about 20 ms.
        stopping = true;
        worker.join();
        ::close(listener);
    }

    /** "http://127.0.0.1:<port>" */
    std::string root() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Holds for every later request until changed. A request being read now gets the new answer
    // too, so let earlier ones finish first.
    void respond(int status, std::string body) {
        const std::scoped_lock guard(lock);
        responseStatus = status;
        responseBody = std::move(body);
    }

    /** Close each connection without any answer. */
    void hangUp() {
        const std::scoped_lock guard(lock);
        responseStatus = 0;
    }

    /** Waits until count requests arrived (at most a few seconds); returns them. */
    std::vector<Request> waitForRequests(std::size_t count) {
        std::unique_lock guard(lock);
        // On a timeout the copy returned holds fewer than count, so callers must check its size.
        // Requests pile up over the server's life and are never cleared.
        arrived.wait_for(guard, std::chrono::seconds(5), [&] { return requests.size() >= count; });
        return requests;
    }

private:
    void serve() {
        while (!stopping) {
            pollfd waiting{listener, POLLIN, 0};
            // The short timeout lets the loop look at the stop flag even when nobody connects.
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0) {
                handle(connection);
                ::close(connection);
            }
        }
    }

    void handle(int connection) {
        std::string data;
        std::size_t headerEnd = std::string::npos;
        std::size_t bodyLength = 0;
        char buffer[4096];
        while (true) {
            // Searched until the blank line is found, then not again. Adding 4 puts headerEnd just
            // past that line, where the body starts.
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                headerEnd += 4;
                bodyLength = contentLength(data.substr(0, headerEnd));
            }
            // With 100 header bytes and a Content-Length of 20, reading goes on until 120 bytes
            // are in. The test comes before the next poll, or a complete request would wait for
            // data that never comes.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + bodyLength)
                break;
            pollfd readable{connection, POLLIN, 0};
            // A client silent for 2 seconds, or one that closes early, is dropped without an
            // answer or a record.
            if (::poll(&readable, 1, 2000) <= 0)
                return;
            const auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        Request request;
        const auto lineEnd = data.find("\r\n");
        const auto firstSpace = data.find(' ');
        const auto secondSpace = data.find(' ', firstSpace + 1);
        request.method = data.substr(0, firstSpace);
        // In "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4.
        request.target = data.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // Starts after the request line and keeps the closing blank line, so every header still
        // ends in \r\n.
        request.headers = data.substr(lineEnd + 2, headerEnd - lineEnd - 2);
        request.body = data.substr(headerEnd, bodyLength);

        int status;
        std::string body;
        {
            // Copied under the lock and sent without it, so a slow client does not block respond
            // or waitForRequests.
            const std::scoped_lock guard(lock);
            status = responseStatus;
            body = responseBody;
        }
        if (status != 0) {
            const std::string response = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: "
                                         + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            for (std::size_t sent = 0; sent < response.size();) {
                // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a client
                // that has already closed into an error result instead of a SIGPIPE that would end
                // the test program.
                const auto n = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
        }
        {
            // Reached after a hang-up or a broken send as well, so those requests count too.
            const std::scoped_lock guard(lock);
            requests.push_back(std::move(request));
        }
        arrived.notify_all();
    }

    static std::size_t contentLength(const std::string& headers) {
        std::string lower = headers;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading \r\n ties the match to the start of a header line. Together with the name
        // and colon it is 17 characters; stoul then skips the space and stops at the line end. No
        // such header means no body.
        const auto at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Request> requests;
    // Until respond is called, requests get 200 with an empty body.
    int responseStatus = 200;
    std::string responseBody;
};

} // namespace plumora::test
