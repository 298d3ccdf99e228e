#pragma once
// One running application per user: a second launch hands its archive paths to the
// running one over a local socket and exits, as users of a desktop application expect.
#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace velmor {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The server name is per user (the socket lives in the user's runtime folder).
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    // Hands the paths to a running instance; answers whether one took them.
    bool handOver(const QStringList& paths, int timeoutMs = 1000);
    // Starts listening as the running instance.
    bool listen();
    // Stops listening (the application quits): a later launch runs on its own.
    void close() { server_.close(); }

Q_SIGNALS:
    void pathsReceived(const QStringList& paths);

private:
    QString name_;
    QLocalServer server_;
};

} // namespace velmor
