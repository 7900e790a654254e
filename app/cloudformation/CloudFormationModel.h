// The whole template model in one include: the template, terminals, the
// entry and resource contracts, name helpers and every resource record.
#pragma once

#include "cloudformation/CloudFormationResource.h"
#include "cloudformation/CloudFormationTemplate.h"
#include "cloudformation/CloudFormationTerminal.h"
#include "cloudformation/LogicalNames.h"
#include "cloudformation/resources/AutoScaling.h"
#include "cloudformation/resources/Bootstrap.h"
#include "cloudformation/resources/EC2Network.h"
#include "cloudformation/resources/ElastiCache.h"
#include "cloudformation/resources/ElasticLoadBalancingV2.h"
#include "cloudformation/resources/IAM.h"
#include "cloudformation/resources/Instance.h"
#include "cloudformation/resources/RDS.h"
