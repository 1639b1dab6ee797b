// The input block: while it lives, the user's clicks and keys do not reach some windows, which
// can still be closed (unlike windows behind a modal one, whose close Qt refuses).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

class TInputBlock : public QObject {
public:
    // Blocks the input of the given windows (and of the widgets inside them) from now on.
    explicit TInputBlock(const std::vector<QWidget*>& windows);
    ~TInputBlock() override;

protected:
    // GUI thread, for every event of the application.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QPointer<QWidget>> FWindows;
};
