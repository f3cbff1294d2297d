/*
 * Returns null, which leaves the network thread on Qt's own dispatcher.
 */
#include "integrations/sorterdispatcher.h"

QAbstractEventDispatcher* noeNetworkDispatcher()
{
    return nullptr;
}
