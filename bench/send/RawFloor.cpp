// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for the send benchmarks: plain blocking sockets, no MIME work,
// one letter built once and sent N times, one connection per message
// (connect, EHLO, MAIL, RCPT, DATA, the bytes, QUIT). With --attach the
// letter carries the file base64-encoded in 76-character lines, the size a
// Tarnwick letter with that attachment has. Prints the rate as
// tarnwick-send-bench does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Sends one prebuilt letter over a fresh blocking connection per recipient and times the whole
// series. main assembles the letter, with base64Lines encoding the attachment, before the clock
// starts. deliver() then walks through the SMTP dialogue, where command() pairs a sent line with
// the code that reply() must return. The buffer of received bytes belongs to one connection and
// passes through its calls, so bytes read ahead reach the next reply.
std::string base64Lines(const std::string &bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    // Four characters per started group of three bytes: 4 bytes give 8 characters.
    flat.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned a = static_cast<unsigned char>(bytes[i]);
        const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        // Bytes absent from the last group count as zero here and become '=' below: "Ma" is
        // 0x4D6100 and gives "TWE=".
        const unsigned v = (a << 16) | (b << 8) | c;
        flat += alphabet[(v >> 18) & 63];
        flat += alphabet[(v >> 12) & 63];
        flat += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        flat += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    std::string out;
    // Two bytes of line end per 76 characters is one in 38; the extra 2 cover a shorter last line.
    out.reserve(flat.size() + flat.size() / 38 + 2);
    for (size_t i = 0; i < flat.size(); i += 76)
        out += flat.substr(i, 76) + "\r\n";
    return out;
}

// Reads one whole reply (the last line has a space after the code); its code or -1.
int reply(int fd, std::string &pending)
{
    for (;;) {
        size_t start = 0;
        for (size_t end; (end = pending.find("\r\n", start)) != std::string::npos; start = end + 2) {
            // "250-SIZE" is passed over as a continuation, while "250 OK" or a bare "250" ends the
            // reply.
            if (end - start >= 3 && (end - start == 3 || pending[start + 3] == ' ')) {
                const int code = std::atoi(pending.substr(start, 3).c_str());
                // Removes the reply with its continuation lines and keeps whatever follows for the
                // next call.
                pending.erase(0, end + 2);
                return code;
            }
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero means the peer closed the connection, a negative value an error; both end the wait.
        if (n <= 0)
            return -1;
        pending.append(buffer, size_t(n));
    }
}

// send() may take just part of the data, so the loop advances by what was accepted. MSG_NOSIGNAL
// turns a closed connection into a failed call instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Waits for the answer before returning, so commands are not pipelined.
bool command(int fd, std::string &pending, const std::string &line, int expected)
{
    return sendAll(fd, line.data(), line.size()) && reply(fd, pending) == expected;
}

bool deliver(const sockaddr_in &address, const std::string &letter, int number)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Without this, small writes could be held back while earlier data awaits acknowledgement, and
    // the delay would distort the rate.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    const std::string rcpt = "RCPT TO:<rcpt" + std::to_string(number) + "@example.test>\r\n";
    // The chain stops at the first unexpected answer and still reaches close() below. The letter
    // itself gets no reply; the 250 comes after the line with the single dot. A message counts as
    // sent once QUIT is answered too.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && reply(fd, pending) == 220 && command(fd, pending, "EHLO bench.example.test\r\n", 250)
        && command(fd, pending, "MAIL FROM:<bench@example.test>\r\n", 250) && command(fd, pending, rcpt, 250)
        && command(fd, pending, "DATA\r\n", 354) && sendAll(fd, letter.data(), letter.size())
        && command(fd, pending, ".\r\n", 250) && command(fd, pending, "QUIT\r\n", 221);
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    std::string host = "127.0.0.1";
    int port = 25;
    int count = 100;
    std::string attach;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--host")
            host = argv[i + 1];
        else if (option == "--port")
            port = std::atoi(argv[i + 1]);
        else if (option == "--count")
            count = std::atoi(argv[i + 1]);
        else if (option == "--attach")
            attach = argv[i + 1];
        else {
            std::fprintf(
                stderr, "usage: tarnwick-raw-floor [--host IP] [--port N] [--count N] [--attach FILE]\n");
            return 2;
        }
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // inet_pton takes a numeric address and resolves no names, so "localhost" is refused here.
    if (count <= 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "--host must be an IPv4 address and --count a positive number\n");
        return 2;
    }

    // No line here starts with a dot, nor can a base64 line, so the letter needs no dot doubling
    // after DATA.
    std::string letter = "From: Tarnwick <bench@example.test>\r\nTo: <rcpt@example.test>\r\n"
                         "Subject: =?windows-1251?b?z/Du4uXw6uAg8eru8O7x8ug=?=\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                         "--b\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\nHello\r\n";
    if (!attach.empty()) {
        std::ifstream file(attach, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", attach.c_str());
            return 2;
        }
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        letter += "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                  "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n"
            + base64Lines(bytes);
    }
    // The closing line end matters: the dot that ends DATA must stand on a line of its own.
    letter += "--b--\r\n";

    int sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= count; ++i) {
        if (deliver(address, letter, i))
            ++sent;
        else
            std::printf("failed: rcpt%d@example.test\n", i);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sent: %d/%d\n", sent, count);
    std::printf("letter bytes: %zu\n", letter.size());
    // Failed attempts add to the time but not to the count, so they lower the rate.
    std::printf("messages/s: %.1f\n", seconds > 0 ? sent / seconds : 0.0);
    return sent == count ? 0 : 1;
}
