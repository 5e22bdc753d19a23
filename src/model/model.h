// src/model: records, settings, rules, the JSON form and the state and export files.
// May include util.
//
// The data model in one include: records, enumerations, settings, model rules, the JSON form
// (field tables, reader, writers) and the state and export files.
#pragma once

#include "model/download.h"
#include "model/enums.h"
#include "model/json_reader.h"
#include "model/json_record.h"
#include "model/json_writer.h"
#include "model/model_json.h"
#include "model/out_of_line.h"
#include "model/rules.h"
#include "model/saved_state.h"
#include "model/settings.h"
#include "model/state_file.h"
#include "model/text_checks.h"
