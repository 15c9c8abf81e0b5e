#pragma once
// A DSP pin of a generation-2 instance. Built empty with the module's pin array on
// MD_OPEN, initialised once by QNModule_base::Open, destroyed with the module. Used on
// the host's audio thread only. The sample buffers it points at belong to the host.

#include <cstdint>

#include "QNModule_base.h"

class QNPin {
public:
    // Empty pin: no module, no variable, status static.
    QNPin();
    QNPin(const QNPin&) = delete;
    QNPin& operator=(const QNPin&) = delete;
    // Slot 0, the only virtual operation; the buffers are the host's.
    virtual ~QNPin();

    // Called by QNModule_base::Open. variable is the module member named in the pin's
    // description; null makes the pin keep its value in m_own_value.
    void Init(void* variable, QNModule_base* module, int32_t index, int32_t datatype);
    // Called by the framework's event handling for ET_PIN_STATUS: stores status, runs the
    // module's OnPinStatusChange, then folds ST_CHANGE_ONCE back to ST_STATIC.
    void SetStatus(int32_t status);
    // Called by a module for its outputs: HC_PIN_STATUS with status from sampleclock on.
    // m_status is left alone (it holds what the host says, not what the module says).
    void TransmitStatus(int32_t sampleclock, int32_t status);
    // Called by a module for a DT_FSAMPLE pin: its sample at the current sample clock.
    float CurrentSample();
    // False for pins Open left empty.
    bool IsInitialised() const { return m_module != nullptr; }

    // Read directly by modules (m_status of inputs in particular).
    void* m_variable;  // module member, &m_own_value, or null for datatypes without storage
    QNModule_base* m_module;
    int32_t m_index;     // host index
    int32_t m_status;    // ST_*: what the host last said
    int32_t m_datatype;  // DT_*
    // The value of a pin without variable; pointer-sized so that a buffer address fits.
    union OwnValue {
        int16_t choice;
        uint8_t byte;
        float real;
        int32_t integer;
        float* buffer;
    } m_own_value;
};
