#pragma once

class QAbstractEventDispatcher;

// The event dispatcher for the sorter server's network thread, or null where Qt's own serves as well.
//
// That thread watches every connection at once. Qt's dispatcher on Linux hands the whole set of sockets to
// the system at each turn of the loop, so with hundreds of clients each turn costs as much as hundreds of
// sockets, however few of them have anything to say; the network thread's dispatcher keeps the set with the
// system instead (epoll) and each turn costs what is ready. Windows' dispatcher is told of ready sockets one
// by one already.
//
// The caller installs it on the thread before the thread starts (QThread::setEventDispatcher).
QAbstractEventDispatcher* noeNetworkDispatcher();
