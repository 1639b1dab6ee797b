/*
 * Runs a window handler and turns anything it throws into Application->ShowException, trying
 * Exception, then std::exception, then any other throw.
 */
#include "forms/Guard.h"

#include "base/Exception.h"
#include "forms/Application.h"

#include <exception>

void Guarded(const std::function<void()>& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (const Exception& e) {
        Application->ShowException(e.Message());
    } catch (const std::exception& e) {
        Application->ShowException(e.what());
    } catch (...) {
        Application->ShowException("Unknown exception");
    }
}
