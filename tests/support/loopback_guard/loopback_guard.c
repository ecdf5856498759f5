// Preloaded into every test and the programs it starts (LD_PRELOAD): a test that tries to
// reach an address outside loopback, or to resolve a name through DNS, stops at once with
// one line on standard error, instead of passing or failing by what the network answers.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

static void *next_symbol(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        static const char line[] = "loopback guard: libc symbol missing\n";
        (void)!write(STDERR_FILENO, line, sizeof line - 1);
        abort();
    }
    return symbol;
}

// One write, so lines of parallel tests do not interleave; no allocation, since the caller
// may be anywhere.
static void blocked(const char *what, const char *hint)
{
    char line[512];
    const int length = snprintf(line, sizeof line, "loopback guard: %s blocked: tests stay on loopback%s\n", what, hint);
    if (length > 0)
        (void)!write(STDERR_FILENO, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    abort();
}

// Too short an address is left to the kernel, which refuses it.
static int is_loopback(const struct sockaddr *address, socklen_t length)
{
    if (!address || length < sizeof(sa_family_t))
        return 1;
    if (address->sa_family == AF_INET) {
        if (length < sizeof(struct sockaddr_in))
            return 1;
        const struct sockaddr_in *v4 = (const struct sockaddr_in *)address;
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        if (length < sizeof(struct sockaddr_in6))
            return 1;
        const struct in6_addr *v6 = &((const struct sockaddr_in6 *)address)->sin6_addr;
        // ::ffff:127.x.y.z is IPv4 loopback reached through an IPv6 socket.
        return IN6_IS_ADDR_LOOPBACK(v6) || (IN6_IS_ADDR_V4MAPPED(v6) && v6->s6_addr[12] == 127);
    }
    // Unix sockets, netlink and the rest never leave the machine.
    return 1;
}

static void check_address(const char *call, const struct sockaddr *address, socklen_t length)
{
    if (is_loopback(address, length))
        return;
    char host[INET6_ADDRSTRLEN] = "?";
    char what[128];
    if (address->sa_family == AF_INET) {
        const struct sockaddr_in *v4 = (const struct sockaddr_in *)address;
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        snprintf(what, sizeof what, "%s to %s:%u", call, host, ntohs(v4->sin_port));
    } else {
        const struct sockaddr_in6 *v6 = (const struct sockaddr_in6 *)address;
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        snprintf(what, sizeof what, "%s to [%s]:%u", call, host, ntohs(v6->sin6_port));
    }
    blocked(what, "");
}

int connect(int fd, const struct sockaddr *address, socklen_t length)
{
    static int (*next)(int, const struct sockaddr *, socklen_t);
    if (!next)
        next = next_symbol("connect");
    check_address("connect", address, length);
    return next(fd, address, length);
}

ssize_t sendto(int fd, const void *buffer, size_t size, int flags, const struct sockaddr *address, socklen_t length)
{
    static ssize_t (*next)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
    if (!next)
        next = next_symbol("sendto");
    check_address("sendto", address, length);
    return next(fd, buffer, size, flags, address, length);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
    static ssize_t (*next)(int, const struct msghdr *, int);
    if (!next)
        next = next_symbol("sendmsg");
    if (message)
        check_address("sendmsg", (const struct sockaddr *)message->msg_name, message->msg_namelen);
    return next(fd, message, flags);
}

static int ends_with(const char *name, const char *suffix)
{
    size_t length = strlen(name);
    if (length > 0 && name[length - 1] == '.')
        --length;  // a fully qualified name with its trailing dot
    const size_t suffix_length = strlen(suffix);
    return length >= suffix_length && strncasecmp(name + length - suffix_length, suffix, suffix_length) == 0;
}

static int is_localhost(const char *name)
{
    return strcasecmp(name, "localhost") == 0 || strcasecmp(name, "localhost.") == 0 || ends_with(name, ".localhost");
}

static int is_numeric(const char *name)
{
    struct in_addr v4;
    struct in6_addr v6;
    char bare[INET6_ADDRSTRLEN + 1];
    const size_t length = strcspn(name, "%");  // an IPv6 scope such as %lo
    if (length < sizeof bare) {
        memcpy(bare, name, length);
        bare[length] = '\0';
        if (inet_pton(AF_INET6, bare, &v6) == 1)
            return 1;
    }
    return inet_aton(name, &v4) != 0;
}

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **result)
{
    static int (*next)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    if (!next)
        next = next_symbol("getaddrinfo");
    if (!node || (hints && (hints->ai_flags & AI_NUMERICHOST)) || is_numeric(node))
        return next(node, service, hints, result);
    // Names under .localhost are loopback too, but glibc would ask a DNS server for them.
    if (is_localhost(node))
        return next("localhost", service, hints, result);
    // Reserved: never resolvable, so a test of an unknown host gets its answer without a query.
    if (ends_with(node, ".invalid"))
        return EAI_NONAME;
    char what[320];
    snprintf(what, sizeof what, "lookup of \"%.255s\"", node);
    blocked(what, " (use a .invalid name or a loopback address)");
    return EAI_FAIL;
}
