#pragma once
// The ports below 1024 refused to the test as the system refuses them to an
// ordinary user. A test that runs as root gives up its right to them (the
// capability to bind them) in the calling thread, where the program's
// servers listen, for the scope's life, and takes it back at the end; an
// ordinary user has nothing to give up. Refused() says whether the system
// now really refuses a port (not so where the machine lets everyone have
// the low ports).
#include <QHostAddress>
#include <QTcpServer>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class SystemPortsRefused {
public:
    SystemPortsRefused()
    {
        if (!Capabilities(SYS_capget))
            return;
        held_ = (data_[kIndex].effective & kBit) != 0;
        if (held_) {
            data_[kIndex].effective &= ~kBit;
            held_ = Capabilities(SYS_capset);
        }
    }
    ~SystemPortsRefused()
    {
        if (!held_)
            return;
        data_[kIndex].effective |= kBit;
        Capabilities(SYS_capset);
    }
    SystemPortsRefused(const SystemPortsRefused&) = delete;
    SystemPortsRefused& operator=(const SystemPortsRefused&) = delete;

    static bool Refused(quint16 port)
    {
        QTcpServer probe;
        return !probe.listen(QHostAddress::LocalHost, port) && probe.serverError() == QAbstractSocket::SocketAccessError;
    }

private:
    static constexpr int kIndex = CAP_TO_INDEX(CAP_NET_BIND_SERVICE);
    static constexpr __u32 kBit = CAP_TO_MASK(CAP_NET_BIND_SERVICE);

    // This thread's capabilities read (SYS_capget) or written (SYS_capset).
    bool Capabilities(long call)
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        return ::syscall(call, &header_, data_) == 0;
    }

    __user_cap_header_struct header_{};
    __user_cap_data_struct data_[_LINUX_CAPABILITY_U32S_3]{};
    bool held_ = false;
};
