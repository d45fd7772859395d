#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <utility>

// Who keeps the main window's two measure buttons (single and continuous)
// locked. A run of a page takes a hold of its own for as long as it runs;
// live acquisition locks them apart from the runs while a single
// measurement of its own is in flight. The buttons are usable only when no
// run holds them and live acquisition does not lock them: live acquisition
// going idle, for whatever reason, never gives back a run's hold, and only
// the holder that took a hold releases it. Header-only (the pages reach it
// through the main window's interface); GUI thread only.
class MeasureButtonLock
{
public:
    // Shows the buttons usable or not; called after every change of the
    // holds or of live acquisition's lock.
    using Apply = std::function<void(bool enabled)>;

    explicit MeasureButtonLock(Apply apply = {})
        : m_apply(std::move(apply))
    {
    }

    // A new hold; its holder id is never 0 and never given out again.
    quint64 hold()
    {
        const quint64 holder = ++m_lastHolder;
        m_holders.append(holder);
        show();
        return holder;
    }

    // Gives back the hold `holder` took. A holder that holds nothing (0, one
    // never given out, one already released) changes nothing: a second
    // release never frees another holder's hold. True when it held one.
    bool release(quint64 holder)
    {
        if (!m_holders.removeOne(holder))
            return false;
        show();
        return true;
    }

    // Live acquisition's own lock (a single measurement in flight).
    void setAcquisitionLocked(bool locked)
    {
        m_acquisitionLocked = locked;
        show();
    }

    bool isHeldBy(quint64 holder) const { return holder != 0 && m_holders.contains(holder); }
    int holdCount() const { return int(m_holders.size()); }
    bool buttonsEnabled() const { return m_holders.isEmpty() && !m_acquisitionLocked; }

private:
    void show()
    {
        if (m_apply)
            m_apply(buttonsEnabled());
    }

    Apply m_apply;
    QList<quint64> m_holders;
    quint64 m_lastHolder = 0;
    bool m_acquisitionLocked = false;
};

// One hold of the measure buttons, owned by the run that took it: released
// by release() or when it goes, whichever comes first, and only once. It
// outlives the window it was taken from harmlessly (the release then does
// nothing). Moves, never copies.
class MeasureButtonsHold
{
public:
    MeasureButtonsHold() = default;
    explicit MeasureButtonsHold(const std::shared_ptr<MeasureButtonLock> &lock)
        : m_lock(lock)
        , m_holder(lock ? lock->hold() : 0)
    {
    }
    ~MeasureButtonsHold() { release(); }

    MeasureButtonsHold(MeasureButtonsHold &&other) noexcept
        : m_lock(std::move(other.m_lock))
        , m_holder(std::exchange(other.m_holder, 0))
    {
    }
    MeasureButtonsHold &operator=(MeasureButtonsHold &&other) noexcept
    {
        if (this != &other) {
            release();
            m_lock = std::move(other.m_lock);
            m_holder = std::exchange(other.m_holder, 0);
        }
        return *this;
    }
    MeasureButtonsHold(const MeasureButtonsHold &) = delete;
    MeasureButtonsHold &operator=(const MeasureButtonsHold &) = delete;

    bool held() const { return m_holder != 0; }

    void release()
    {
        const quint64 holder = std::exchange(m_holder, 0);
        if (holder == 0)
            return;
        if (const std::shared_ptr<MeasureButtonLock> lock = m_lock.lock())
            lock->release(holder);
        m_lock.reset();
    }

private:
    std::weak_ptr<MeasureButtonLock> m_lock;
    quint64 m_holder = 0;
};
