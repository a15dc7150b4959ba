// The dataset component: the engine cursor behind the dataset framework's record protocol.
#pragma once

#include "platform/db/dataset.h"

namespace vex {

class TVexDataSet : public db::TDataSet {
  public:
    // Closes the dataset and lets go of its database.
    virtual void Disconnect() = 0;
    // Queries are disconnected before tables when their database closes.
    virtual bool IsQuery() const { return false; }
};

}  // namespace vex
