/*
 * Constructs the 2400 worker on a port, handing the base a carriage return.
 */
#include "smu/SMU2400Worker.h"

SMU2400Worker::SMU2400Worker(CommPortBase *port) : SMUPortWorkerBase(port, QByteArrayLiteral("\r")) {}
