// A server for stream tests whose answers are written byte for byte: status lines and headers
// that no well-behaved server library would send (a 206 with part of the body, a 302 without a
// Location, a Content-Length of "12abc"), and bodies that drip one byte at a time for as long as
// the client stays. One request per connection; every request is counted by path.
//
//   ScriptedAnswers srv;
//   srv.add("/a.ts", ScriptedAnswers::ok("bytes"));
//   srv.add("/b.ts", {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\n<a/>\n"});
//   srv.add("/c.ts", ScriptedAnswers::drip(100'000'000));
//   ... start the job, then srv.wait_dripping("/c.ts") before pressing Stop ...
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/shared_download.h"
#include "media/media_fetch.h"
#include "support/raw_server.h"
#include "support/waits.h"

namespace ostrel::test {

class ScriptedAnswers {
public:
    struct Answer {
        std::string bytes;  // status line, headers and body, sent as they stand
        bool drip = false;  // then one more byte now and then until the client hangs up
    };

    // A plain 200 with its length.
    static Answer ok(const std::string& body) {
        return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                body};
    }
    // A 200 whose body never ends: the bytes come one by one, each soon enough that no rule
    // about silence ever ends the transfer, for as long as the client stays. With a length it is
    // announced and far away; without one the body would end only with its connection.
    static Answer drip(std::optional<std::size_t> length) {
        return {std::string("HTTP/1.1 200 OK\r\n") +
                    (length ? "Content-Length: " + std::to_string(*length) + "\r\n" : std::string()) +
                    "Connection: close\r\n\r\n",
                true};
    }

    ScriptedAnswers() : raw_([this](RawServer& s, int fd) { serve(s, fd); }) {}

    void add(const std::string& path, Answer a) {
        std::lock_guard lk(mu_);
        answers_[path] = std::move(a);
    }
    std::string url(const std::string& path) const { return raw_.url(path); }
    std::size_t requests(const std::string& path) {
        std::lock_guard lk(mu_);
        return counts_[path];
    }
    // Waits (bounded) until a dripping body for the path has begun.
    bool wait_dripping(const std::string& path) {
        return bell_.wait([&] {
            std::lock_guard lk(mu_);
            return dripping_[path] > 0;
        });
    }

private:
    void serve(RawServer& s, int fd) {
        const std::string head = RawServer::read_head(fd);
        const auto sp = head.find(' ');
        const auto sp2 = sp == std::string::npos ? std::string::npos : head.find(' ', sp + 1);
        if (sp2 == std::string::npos) return;
        const std::string path = head.substr(sp + 1, sp2 - sp - 1);
        Answer a{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
        {
            std::lock_guard lk(mu_);
            ++counts_[path];
            if (auto it = answers_.find(path); it != answers_.end()) a = it->second;
        }
        bell_.ring();
        if (!RawServer::write_all(fd, a.bytes) || !a.drip) {
            ::shutdown(fd, SHUT_WR);  // the end of a body without a length
            RawServer::wait_peer(fd, std::chrono::seconds(30));
            return;
        }
        bool first = true;
        while (!s.stopping()) {
            if (!RawServer::write_all(fd, "x")) return;
            if (first) {
                first = false;
                {
                    std::lock_guard lk(mu_);
                    ++dripping_[path];
                }
                bell_.ring();
            }
            // The client hanging up (or the server stopping) ends the drip.
            if (RawServer::wait_peer(fd, std::chrono::milliseconds(200))) return;
        }
    }

    std::mutex mu_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, std::size_t> counts_;
    std::map<std::string, std::size_t> dripping_;
    Bell bell_;
    RawServer raw_;  // last: its threads stop before the members they use go
};

// Runs `job` for the download `h`, presses Stop once `drip` is dripping, and checks that the job
// ends Stopped without another attempt. Only when Stop did not end the job is the server dropped
// (its end ends the drip, and so the job), so the test fails instead of hanging.
template <class Job>
void expect_stop_ends_the_drip(std::unique_ptr<ScriptedAnswers>& server, const std::string& drip,
                               const SharedDownloadPtr& h, Job job) {
    auto running = std::async(std::launch::async, job);
    const bool dripping = server->wait_dripping(drip);
    h->stop_requested = true;
    const bool ended = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const std::size_t attempts = server->requests(drip);
    if (!ended) server.reset();
    running.get();
    ASSERT_TRUE(dripping);
    ASSERT_TRUE(ended) << "Stop did not end the job";
    EXPECT_EQ(h->download.status, DownloadStatus::Stopped);
    EXPECT_EQ(h->download.message, "Stopped");
    EXPECT_EQ(attempts, 1u) << "no attempt after the stop";
}

// Answers to a request for the whole of `body` (no Range sent), each as a server that
// misbehaves might give it, with the error the fetch must end in; an empty error: the answer
// is the whole body and must be taken.
struct WholeAnswerCase {
    std::string what;
    std::string answer;
    std::string error;
};

inline std::vector<WholeAnswerCase> whole_answer_cases(const std::string& body) {
    const std::string n = std::to_string(body.size());
    const std::string last = std::to_string(body.size() - 1);
    const std::string page = "<html><body><a href=\"/elsewhere\">Moved</a></body></html>";
    const std::string page_length = "Content-Length: " + std::to_string(page.size()) + "\r\n";
    const std::string close = "Connection: close\r\n\r\n";
    return {
        {"204 without a body", "HTTP/1.1 204 No Content\r\n" + close, "Server answered 204"},
        {"300 with a page", "HTTP/1.1 300 Multiple Choices\r\n" + page_length + close + page, "Server answered 300"},
        {"302 without Location, with a page", "HTTP/1.1 302 Found\r\n" + page_length + close + page,
         "Server answered 302"},
        {"304 to a plain request", "HTTP/1.1 304 Not Modified\r\n" + close, "Server answered 304"},
        {"206 with the first 1,000 bytes",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999/" + n + "\r\nContent-Length: 1000\r\n" + close +
             body.substr(0, 1000),
         "Server answered 206"},
        {"206 from byte 1,000 on",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-" + last + "/" + n +
             "\r\nContent-Length: " + std::to_string(body.size() - 1000) + "\r\n" + close + body.substr(1000),
         "Server answered 206"},
        {"206 of an unknown total",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + last + "/*\r\nContent-Length: " + n + "\r\n" +
             close + body,
         "Server answered 206"},
        {"206 without Content-Range", "HTTP/1.1 206 Partial Content\r\nContent-Length: " + n + "\r\n" + close + body,
         "Server answered 206"},
        {"206 whose length is not its range",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + last + "/" + n + "\r\nContent-Length: 1000\r\n" +
             close + body.substr(0, 1000),
         "Server answered 206"},
        {"200 with the first 1,000 bytes as its range",
         "HTTP/1.1 200 OK\r\nContent-Range: bytes 0-999/" + n + "\r\nContent-Length: 1000\r\n" + close +
             body.substr(0, 1000),
         "Server answered 200"},
        {"200 from byte 1,000 on as its range",
         "HTTP/1.1 200 OK\r\nContent-Range: bytes 1000-" + last + "/" + n + "\r\n" + close + body.substr(1000),
         "Server answered 200"},
        {"200 with a range of an unknown total",
         "HTTP/1.1 200 OK\r\nContent-Range: bytes 0-" + last + "/*\r\n" + close + body, "Server answered 200"},
        {"200 with a range that is not a range", "HTTP/1.1 200 OK\r\nContent-Range: pages 1-2/9\r\n" + close + body,
         "Server answered 200"},
        {"206 of an unknown total, its unit in capitals",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: BYTES 0-" + last + "/*\r\nContent-Length: " + n + "\r\n" +
             close + body,
         "Server answered 206"},
        {"200 whose length is not its range",
         "HTTP/1.1 200 OK\r\nContent-Range: bytes 0-" + last + "/" + n + "\r\nContent-Length: 1000\r\n" + close +
             body.substr(0, 1000),
         "Server answered 200"},
        {"Content-Length 12abc", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n" + close + body, kInvalidLengthText},
        // libcurl refuses a negative length itself, before the head reaches us.
        {"Content-Length -1", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n" + close + body,
         "Connection failed. Invalid Content-Length: value"},
        {"Content-Length +" + n, "HTTP/1.1 200 OK\r\nContent-Length: +" + n + "\r\n" + close + body,
         kInvalidLengthText},
        {"206 covering the whole body",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + last + "/" + n + "\r\nContent-Length: " + n +
             "\r\n" + close + body,
         ""},
        // Range units are case-insensitive.
        {"206 covering the whole body, its unit in capitals",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: BYTES 0-" + last + "/" + n + "\r\nContent-Length: " + n +
             "\r\n" + close + body,
         ""},
        // Whatever stands before the range, and a "+" before the total.
        {"206 covering the whole body, no unit",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: 0-" + last + "/" + n + "\r\nContent-Length: " + n + "\r\n" +
             close + body,
         ""},
        {"206 covering the whole body, its total after a plus",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + last + "/+" + n + "\r\nContent-Length: " + n +
             "\r\n" + close + body,
         ""},
        {"206 whose Content-Range is its total alone",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: " + n + "\r\nContent-Length: " + n + "\r\n" + close + body,
         "Server answered 206"},
        {"206 with a plus before its first byte",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes +0-" + last + "/" + n + "\r\nContent-Length: " + n +
             "\r\n" + close + body,
         "Server answered 206"},
        {"200 with blanks around its length", "HTTP/1.1 200 OK\r\nContent-Length:   " + n + "  \r\n" + close + body,
         ""},
        {"200 without a length", "HTTP/1.1 200 OK\r\n" + close + body, ""},
        {"200 whose range is the whole body",
         "HTTP/1.1 200 OK\r\nContent-Range: bytes 0-" + last + "/" + n + "\r\nContent-Length: " + n + "\r\n" + close +
             body,
         ""},
    };
}

}  // namespace ostrel::test
