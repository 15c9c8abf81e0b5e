// Generation-2 pins: storage, status from the host, status to the host, sample reads.

#include "QNPin.h"

#include "QNCheck.h"

QNPin::QNPin()
    : m_variable(nullptr), m_module(nullptr), m_index(0), m_status(ST_STATIC), m_datatype(0) {
    m_own_value.buffer = nullptr;
}

QNPin::~QNPin() {}

void QNPin::Init(void* variable, QNModule_base* module, int32_t index, int32_t datatype) {
    m_module = module;
    m_index = index;
    m_datatype = datatype;
    m_status = ST_STATIC;
    m_variable = variable;
    m_own_value.buffer = nullptr;  // clears all four (or eight) bytes
    if (variable != nullptr) return;

    m_variable = &m_own_value;
    switch (datatype) {
        case DT_CHOICE:
            m_own_value.choice = 0;
            break;
        case DT_BYTE:
            m_own_value.byte = 0;
            break;
        case DT_FSAMPLE:
            m_own_value.buffer =
                reinterpret_cast<float*>(m_module->CallHost(HC_PIN_BUFFER, m_index));
            break;
        case DT_FLOAT32:
            m_own_value.real = 0.0f;
            break;
        case DT_INT32:
            m_own_value.integer = 0;
            break;
        default:
            m_variable = nullptr;  // no storage for other datatypes
            break;
    }
}

void QNPin::SetStatus(int32_t status) {
    m_status = status;
    m_module->OnPinStatusChange(this);
    if (status == ST_CHANGE_ONCE) m_status = ST_STATIC;
}

void QNPin::TransmitStatus(int32_t sampleclock, int32_t status) {
    m_module->CallHost(HC_PIN_STATUS, m_index, status,
                       reinterpret_cast<void*>(static_cast<intptr_t>(sampleclock)));
}

float QNPin::CurrentSample() {
#if QN_SDK2_CHECKS
    if (m_datatype != DT_FSAMPLE)
        QNCheckFailedFormat("qn_sdk2/QNPin", "m_datatype == DT_FSAMPLE",
                            "module \"%s\": CurrentSample on pin %d, which is not DT_FSAMPLE; "
                            "read other pins through their members",
                            qn_module_description.id ? qn_module_description.id : "?",
                            static_cast<int>(m_index));
#endif
    const int32_t block_start =
        static_cast<int32_t>(m_module->CallHost(HC_BLOCK_START_CLOCK, m_index));
    int32_t offset = m_module->SampleClock() - block_start;
    // An event handed over right after a full block comes at the clock one past the
    // buffer's end: the last sample the buffer holds is the latest there is.
    const int32_t last = m_module->BlockSize() - 1;
    if (offset > last) offset = last;
    if (offset < 0) offset = 0;
    return (*static_cast<float**>(m_variable))[offset];
}
