#pragma once
// The mail client of the benchmarks: a plain blocking POP3 client, so the same
// code reads from dovecot and from Tarnock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>

#include <string>

class BlockingClient {
public:
    ~BlockingClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Connect(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0)
            return false;
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        std::string greeting;
        return ReadLine(greeting) && greeting.rfind("+OK", 0) == 0;
    }
    bool Command(const std::string& cmd, std::string* status = nullptr)
    {
        const std::string line = cmd + "\r\n";
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return false;
        std::string s;
        if (!ReadLine(s))
            return false;
        if (status)
            *status = s;
        return s.rfind("+OK", 0) == 0;
    }
    // Reads a multi-line reply up to its "." line; the data bytes read.
    bool ReadBlock(std::size_t* bytes)
    {
        std::string l;
        *bytes = 0;
        for (;;) {
            if (!ReadLine(l))
                return false;
            if (l == ".")
                return true;
            *bytes += l.size() + 2;
        }
    }

private:
    bool ReadLine(std::string& line)
    {
        for (;;) {
            const std::size_t lf = buf_.find('\n', pos_);
            if (lf != std::string::npos) {
                std::size_t end = lf;
                if (end > pos_ && buf_[end - 1] == '\r')
                    --end;
                line.assign(buf_, pos_, end - pos_);
                pos_ = lf + 1;
                return true;
            }
            if (pos_ > 0) {
                buf_.erase(0, pos_);
                pos_ = 0;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buf_;
    std::size_t pos_ = 0;
};

// One mail-client session: login, RETR 1..messages, QUIT. Returns the bytes read,
// or 0 on failure (with the reason in *error).
inline std::size_t FetchAll(quint16 port, const std::string& user, const std::string& password, int messages,
                             std::string* error)
{
    BlockingClient c;
    std::string status;
    if (!c.Connect(port)) {
        *error = "connect failed";
        return 0;
    }
    if (!c.Command("USER " + user, &status) || !c.Command("PASS " + password, &status)) {
        *error = "login refused: " + status;
        return 0;
    }
    std::size_t total = 0;
    for (int i = 1; i <= messages; ++i) {
        std::size_t bytes = 0;
        if (!c.Command("RETR " + std::to_string(i), &status) || !c.ReadBlock(&bytes)) {
            *error = "RETR " + std::to_string(i) + " failed: " + status;
            return 0;
        }
        total += bytes;
    }
    c.Command("QUIT");
    return total;
}

// What a poll pass asks of the server, by a plain client: login, STAT, LIST,
// the whole UIDL listing, then UIDL, TOP (header only) and RETR of each
// message (with fetch false, UIDL only, as a pass over a cached mailbox),
// QUIT. Returns the bytes read, or 0 on failure (with the reason in *error).
inline std::size_t PollAll(quint16 port, const std::string& user, const std::string& password, int messages,
                           std::string* error, bool fetch = true)
{
    BlockingClient c;
    std::string status;
    if (!c.Connect(port)) {
        *error = "connect failed";
        return 0;
    }
    if (!c.Command("USER " + user, &status) || !c.Command("PASS " + password, &status)
        || !c.Command("STAT", &status) || !c.Command("LIST", &status)) {
        *error = "login refused: " + status;
        return 0;
    }
    std::size_t total = 0;
    std::size_t uidls = 0;
    if (!c.ReadBlock(&total) || !c.Command("UIDL", &status) || !c.ReadBlock(&uidls)) {
        *error = "LIST or UIDL failed";
        return 0;
    }
    total += uidls;
    for (int i = 1; i <= messages; ++i) {
        const std::string n = std::to_string(i);
        std::size_t top = 0;
        std::size_t body = 0;
        if (!c.Command("UIDL " + n, &status)) {
            *error = "message " + n + " failed: " + status;
            return 0;
        }
        if (!fetch)
            continue;
        if (!c.Command("TOP " + n + " 0", &status) || !c.ReadBlock(&top)
            || !c.Command("RETR " + n, &status) || !c.ReadBlock(&body)) {
            *error = "message " + n + " failed: " + status;
            return 0;
        }
        total += top + body;
    }
    c.Command("QUIT");
    return total;
}
