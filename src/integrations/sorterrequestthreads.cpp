#include "integrations/sorterrequestthreads.h"

#include "integrations/sorterascii.h"
#include "integrations/sorterserver.h"

// Plain threads: joining one waits until it has ended completely, its thread-local clean-up included, so
// nothing of it runs on once stop() returns and the owner goes.
void TNoeIOHandler::start(int count)
{
    for (int i = 0; i < count; ++i)
        FThreads.emplace_back([this] { work(); });
}

void TNoeIOHandler::push(TNoeRequest request)
{
    QMutexLocker lock(&FLock);
    if (FStop)
        return;
    FQueue.push_back(std::move(request));
    FWake.wakeOne();
}

void TNoeIOHandler::stop()
{
    {
        QMutexLocker lock(&FLock);
        FStop = true;
        FQueue.clear();
        FWake.wakeAll();
    }
    for (std::thread& thread : FThreads)
        thread.join();
    FThreads.clear();
}

void TNoeIOHandler::work()
{
    for (;;) {
        TNoeRequest request;
        {
            QMutexLocker lock(&FLock);
            while (!FStop && FQueue.empty())
                FWake.wait(&FLock);
            if (FStop)
                return;
            request = std::move(FQueue.front());
            FQueue.pop_front();
        }
        FOwner.answer(request.text, request.client,
                      [deliver = FDeliver, connection = request.connection](const QString& reply) {
                          deliver(connection, noeAsciiBytes(reply));
                      });
    }
}
