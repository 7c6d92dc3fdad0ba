// The host's records as the core's job model: one conversion of a `Job`
// (with its settings) for every binding that needs it, and the way back from
// a rule's value to the host's own object.
#pragma once

#include <nanobind/nanobind.h>

#include "toolpath/job.hpp"

namespace brenmil::toolpath::bind {

namespace nb = nanobind;

// The configuration module the rules read at the moment of use; set once by
// every extension module that converts jobs, when it loads.
void set_job_config(nb::handle config_module);

// The CutSettings record type, whose new records are the settings of a job
// given none; set once by the module that defines it.
void set_settings_type(nb::handle settings_type);

// The value of a record field: None, a number (int or not) or, for any
// other object, a value that only passes through.
Num num_from_py(nb::handle v, int from = origin::computed);
Text text_from_py(nb::handle v);

// Every field of a CutSettings record.
CutSettings settings_from_py(nb::handle st);

// A Job record with its settings. Configuration values and functions are
// read through the configuration module when a rule asks for them, with the
// job's current thickness and material. Without `all_settings` only the
// settings the job's own rules read are taken (the others keep their zero
// values), which is all a property of the job needs.
Job job_from_py(nb::handle job, bool all_settings = true);

// Checks a Job record and completes it in place, as the core completes a
// job: each value is put into the record the moment the core puts it in,
// as the object the configuration handed out (its material, pass count,
// direction, a new settings record) or as a new int for a counted number
// of passes. The record's __post_init__.
void complete_from_py(nb::handle job);

// A rule's value as the host's object: the record's or configuration's own
// object where the rule passed one through, else a new int (a whole value)
// or float. `job` and `settings` are the records the value was read from
// (either may be empty when the value cannot come from it).
nb::object to_py(const Num& v, const Job& core, nb::handle job, nb::handle settings);

// The core's type errors reach Python as TypeError.
void register_job_errors();

}  // namespace brenmil::toolpath::bind
