#pragma once
// One running copy per user: the first instance listens on a local socket in
// the user's runtime folder; a later start connects to it, signals and ends.
// The first instance keeps a "signalled" flag that its status timer tests
// without waiting.
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True: this process is the first and now listens. False: another one
    // runs and has been signalled.
    bool Acquire();

    // Tests the flag without waiting and clears it.
    bool TakeSignal();
    bool IsSignalled() const { return signalled_; }

    // Full path of the socket: inside $XDG_RUNTIME_DIR, or a private folder
    // of our own in the temporary folder when that is unset.
    static QString SocketPath(const QString& name);

private:
    QString name_;
    QLocalServer* server_ = nullptr;
    bool signalled_ = false;
};
