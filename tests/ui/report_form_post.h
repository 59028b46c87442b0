#pragma once
// A report page posted back as a browser posts it, to the main window's
// HTTP server on loopback: the mailbox's path, its user's credentials, the
// form's token and the DUMMY field the page carries. The whole answer.
#include "qt_app.h"
#include "ui/main_window.h"
#include "web/escaping.h"
#include "web/mailbox_files.h"
#include "web/workgroup_server.h"

#include <QTcpSocket>

struct ReportFormPost {
    TPOP3ServerFilterForm* form = nullptr;
    quint16 httpPort = 0;
    QByteArray server;  // as the account names it: "127.0.0.1:1"
    QByteArray user;
    QByteArray password;

    QByteArray mailboxPath() const { return '/' + UrlEncodePathSegment(SafeFileId(server)) + '/' + user + '/'; }

    QByteArray operator()(const QByteArray& fields, const QByteArray& page) const
    {
        const QByteArray body = fields + "&DUMMY=1&Tarnock%3AToken=" + form->Workgroup->Tokens().Token(SafeFileId(server), user);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, httpPort);
        EXPECT_TRUE(WaitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }));
        s.write("POST " + mailboxPath() + '?' + UrlEncode(page, false) + " HTTP/1.1\r\nHost: 127.0.0.1:"
                + QByteArray::number(httpPort) + "\r\nOrigin: http://127.0.0.1:" + QByteArray::number(httpPort)
                + "\r\nAuthorization: Basic " + QByteArray(user + ':' + password).toBase64()
                + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray answer;
        WaitUntil([&] {
            answer += s.readAll();
            return s.state() != QAbstractSocket::ConnectedState;
        });
        return answer + s.readAll();
    }
};
