#pragma once

#include "smu/SMUPortWorkerBase.h"

// The worker of a Keithley 2400 on a serial port. The command texts are the
// shared ones of SMUPortWorkerBase; every line ends with CR, the character
// after which a 2400 on RS-232 processes a command.
class SMU2400Worker : public SMUPortWorkerBase
{
    Q_OBJECT

public:
    explicit SMU2400Worker(CommPortBase *port);
};
