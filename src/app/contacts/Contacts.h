// CContacts: the phone's contact list. Declared here holding nothing; the contact issue
// builds it over the contact store (it then tells the phone of every contact change).
#pragma once

class CContacts {};
