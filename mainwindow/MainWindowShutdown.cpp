// The window's side of the exit: its close event, termination requests, the
// worker threads' stop and what the exit sequence (SafeShutdown) asks of it.

#include "mainwindow/MainWindowShutdown.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/ExperimentControl.h"

#include "probe/ProbeDeviceForm.h"
#include "processing/SpectrumWorker.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "widgets/ModalUi.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QThread>
#include <QtDebug>

// ---------------------------------------------------------------------------
// The instruments

bool SourceMeterShutdown::isConnected()
{
    return m_form->isSourceMeterConnected();
}

bool SourceMeterShutdown::shutdown()
{
    return m_form->shutdownSourceMeter();
}

bool SourceMeterShutdown::reconnect()
{
    return m_form->ensureConnected(true);
}

bool ProbeShutdown::isConnected()
{
    return m_form->isProbeConnected();
}

bool ProbeShutdown::shutdown()
{
    return m_form->shutdownProbe();
}

bool ProbeShutdown::reconnect()
{
    return m_form->autoConnectProbe();
}

// ---------------------------------------------------------------------------
// What the sequence asks of the window

QString MainWindowShutdownHost::windowTitle() const
{
    return m_window.windowTitle();
}

void MainWindowShutdownHost::stopAllMeasurements()
{
    m_window.stopAllMeasurements();
}

ShutdownInstrument *MainWindowShutdownHost::sourceMeter()
{
    if (!m_window.sourceMeterPanel)
        return nullptr;   // never opened: nothing to switch off
    if (!m_sourceMeter)
        m_sourceMeter = std::make_unique<SourceMeterShutdown>(m_window.sourceMeterPanel);
    return m_sourceMeter.get();
}

ShutdownInstrument *MainWindowShutdownHost::probe()
{
    if (!m_window.probePanel)
        return nullptr;
    if (!m_probe)
        m_probe = std::make_unique<ProbeShutdown>(m_window.probePanel);
    return m_probe.get();
}

void MainWindowShutdownHost::storeSettings()
{
    // Failures go to the log file and the runtime log: no box on the way out.
    if (m_window.experiments)
        m_window.experiments->flushSettings(false);
}

void MainWindowShutdownHost::stopWorkerThreads()
{
    m_window.stopWorkerThreads();
}

bool MainWindowShutdownHost::runStillWaiting()
{
    return QThread::currentThread()->loopLevel() > m_window.closeLoopLevel;
}

void MainWindowShutdownHost::requestClose()
{
    m_window.close();
}

void MainWindowShutdownHost::closeOuterWindow()
{
    if (m_window.outerWindow)
        m_window.outerWindow->close();
}

// ---------------------------------------------------------------------------
// The window

void MainWindow::closeEvent(QCloseEvent *event)
{
    const SafeShutdown::Ask ask =
        terminationRequested ? SafeShutdown::Ask::NoQuestion : SafeShutdown::Ask::Operator;
    switch (safeShutdown->close(ask)) {
    case SafeShutdown::Outcome::Closed:
        shutdownStarted = true;
        shutdownDone = true;
        event->accept();
        // A termination ends the process, whichever windows are still open
        // (the runtime log's among them).
        if (terminationRequested)
            QCoreApplication::quit();
        return;
    case SafeShutdown::Outcome::Deferred:
        shutdownStarted = true;   // the start-up never shows the window again
        event->ignore();
        return;
    case SafeShutdown::Outcome::Cancelled:
    case SafeShutdown::Outcome::Busy:
        event->ignore();
        return;
    }
}

void MainWindow::requestTermination(int signalNumber)
{
    qWarning("[SHUTDOWN] termination requested (signal %d): switching the instruments off and exiting", signalNumber);
    terminationRequested = true;
    // Nobody answers a box from now on: what would have asked or warned goes
    // to the log, and a box already open is closed so that the run it holds
    // can unwind.
    if (!ModalUi::isUnattended())
        ModalUi::setUnattended(QStringLiteral("termination"));
    ModalUi::closeOpenBoxes();
    // Within a close already under way this only drops its questions.
    if (safeShutdown->isInProgress()) {
        safeShutdown->close(SafeShutdown::Ask::NoQuestion);
        return;
    }
    close();
    if (shutdownDone)
        QCoreApplication::quit();
}

bool MainWindow::exitLeftSafetyUnconfirmed() const
{
    return safeShutdown && safeShutdown->isDone() && !safeShutdown->unconfirmedSafetyText().isEmpty();
}

void MainWindow::finishShutdownSilently()
{
    shutdownStarted = true;
    safeShutdown->closeSilently();
    shutdownDone = true;
}

void MainWindow::stopWorkerThreads()
{
    if (threadsStopped)
        return;
    threadsStopped = true;
    if (deviceThread) {
        // The manager stops on its own thread once it has finished what it is
        // doing (a discovery included), then ends the thread. Its stop is
        // bounded, but a vendor library hung inside a discovery never lets
        // it run: the wait is bounded too, and such a thread is left behind
        // (never deleted while it runs) so that the program can still end.
        if (deviceManage && deviceThread->isRunning()) {
            SpectrumDeviceManage *manage = deviceManage;
            QMetaObject::invokeMethod(
                manage,
                [manage] {
                    manage->stop();
                    QThread::currentThread()->quit();
                },
                Qt::QueuedConnection);
        } else {
            deviceThread->quit();
        }
        if (deviceThread->wait(QDeadlineTimer(workerStopWaitMs))) {
            delete deviceThread;   // the manager went with the thread's finished signal
        } else {
            qWarning().noquote() << QStringLiteral(
                "[SPECTROMETER] acquisition manager thread did not end within %1 ms; leaving it behind")
                                        .arg(workerStopWaitMs);
        }
        deviceThread = nullptr;
        deviceManage = nullptr;
        acquisitionLoop->setDeviceManager(nullptr);
    }
    if (workerThread) {
        // The worker finishes the frame it is processing; a frame that never
        // finishes does not hold up the exit: the thread is left behind and
        // its worker with it (neither is deleted while it may still run).
        QObject::disconnect(spectrumWorker, nullptr, this, nullptr);
        workerThread->quit();
        if (workerThread->wait(QDeadlineTimer(workerStopWaitMs))) {
            delete workerThread;
        } else {
            qWarning().noquote() << QStringLiteral(
                "[SPECTRUM_WORKER] processing thread did not end within %1 ms; leaving it behind")
                                        .arg(workerStopWaitMs);
            workerThread->setParent(nullptr);
            connect(workerThread, &QThread::finished, workerThread, &QObject::deleteLater);
        }
        workerThread = nullptr;
        spectrumWorker = nullptr;
    }
}
